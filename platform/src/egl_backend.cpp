// The Linux backend of the layer's GL contexts (gl_backend.h): Mesa through EGL, on its
// surfaceless platform or its software device, no window system, no GPU, no environment
// variable needed.
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "egl_devices.h"
#include "gl_backend.h"
#include "lw/glcontext.h"

namespace lw::detail {

struct NativeContext {
  EGLDisplay display = EGL_NO_DISPLAY;  // the one of the process's displays it is on
  EGLContext egl = EGL_NO_CONTEXT;
};

namespace {

// Mesa's llvmpipe rasterises the scenes of every context of one display through one
// rasteriser (its threads, or with LP_NUM_THREADS=0 the calling thread under the
// screen's lock), so the contexts of one display take turns drawing. Mesa gives a
// process two displays of its own: the surfaceless platform's and the software device's
// (EGL_EXT_platform_device), each with its own screen and rasteriser. A context goes on
// the display of the thread that makes it, and a thread takes, with its first context,
// the display with fewer of our contexts. So instances made on threads of their own (a
// host with a thread per instance) draw at once, while the instances one thread makes
// (OBS's worker, ffmpeg's filter chain), which are mostly drawn in turn on one thread,
// share one rasteriser: switching a thread between two displays' contexts in turn costs
// more (OBS on a loaded machine lagged frames with two filters spread over both).
// Both are the same driver, so the pictures are the same on either. Each is opened when
// first needed and kept: terminating one would pull the ground from under every context
// on it. LW_ONE_EGL_DISPLAY=1 keeps to the first (for comparing, in bench/threads_bench.cpp).
struct Display {
  EGLDisplay egl = EGL_NO_DISPLAY;
  std::size_t contexts = 0;  // ours on it, under DisplayMutex
};

EGLDisplay Initialised(EGLDisplay d) {
  EGLint major = 0, minor = 0;
  return d != EGL_NO_DISPLAY && eglInitialize(d, &major, &minor) ? d : EGL_NO_DISPLAY;
}

PFNEGLGETPLATFORMDISPLAYEXTPROC GetPlatformDisplay() {
  return reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
}

EGLDisplay OpenSurfaceless() {
  const auto getPlatformDisplay = GetPlatformDisplay();
  if (getPlatformDisplay == nullptr) return EGL_NO_DISPLAY;
  return Initialised(getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr));
}

// The second display's device: a hardware device where EGL lists one (a GPU's own
// rasteriser, beside the surfaceless display's), Mesa's software device only where
// none is. A hardware device that does not initialise (no permission on its render
// node, a driver without desktop GL) is passed over for the next. `name` is told which.
EGLDisplay OpenDevice(std::string* name) {
  const char* extensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  const auto getPlatformDisplay = GetPlatformDisplay();
  if (getPlatformDisplay == nullptr || extensions == nullptr ||
      std::strstr(extensions, "EGL_EXT_platform_device") == nullptr)
    return EGL_NO_DISPLAY;
  auto queryDevices =
      reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
  auto queryString =
      reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
  if (queryDevices == nullptr || queryString == nullptr) return EGL_NO_DISPLAY;
  EGLDeviceEXT devices[16];
  EGLint count = 0;
  if (!queryDevices(16, devices, &count)) return EGL_NO_DISPLAY;
  std::vector<EglDevice> listed;
  for (EGLint i = 0; i < count; ++i) {
    const char* deviceExtensions = queryString(devices[i], EGL_EXTENSIONS);
    const char* node = deviceExtensions != nullptr &&
                               std::strstr(deviceExtensions, "EGL_EXT_device_drm") != nullptr
                           ? queryString(devices[i], EGL_DRM_DEVICE_FILE_EXT)
                           : nullptr;
    listed.push_back({deviceExtensions != nullptr ? deviceExtensions : "", node != nullptr ? node : ""});
  }
  for (const std::size_t i : DevicesInOrderOfChoice(listed)) {
    const EGLDisplay d = Initialised(getPlatformDisplay(EGL_PLATFORM_DEVICE_EXT, devices[i], nullptr));
    if (d == EGL_NO_DISPLAY) continue;
    *name = DeviceName(listed[i]);
    return d;
  }
  return EGL_NO_DISPLAY;
}

// The surfaceless display, opened with the first context, and the software device's,
// opened the first time a thread is given it: a process that makes its contexts on one
// thread never starts the second rasteriser's threads.
Display gSurfaceless, gDevice;
bool gSurfacelessTried = false;
bool gDeviceTried = false;
std::string gDeviceName;  // the second display's device, once opened

// Making and destroying contexts takes this narrow lock, which also guards the displays'
// counts (drawing, making current and reading back do not: each context is used by one
// thread at a time).
std::mutex& DisplayMutex() {
  static std::mutex mutex;
  return mutex;
}

// Requires DisplayMutex. The display of a thread's contexts, chosen with its first: the
// one with fewer of our contexts (the surfaceless one on a tie). Null when EGL has none.
Display* ChooseDisplay() {
  if (!gSurfacelessTried) {
    gSurfacelessTried = true;
    gSurfaceless.egl = OpenSurfaceless();
    gDeviceTried = std::getenv("LW_ONE_EGL_DISPLAY") != nullptr;
  }
  if (gSurfaceless.egl == EGL_NO_DISPLAY) return nullptr;
  if (gDevice.contexts >= gSurfaceless.contexts) return &gSurfaceless;
  if (gDevice.egl == EGL_NO_DISPLAY) {
    if (gDeviceTried) return &gSurfaceless;
    gDeviceTried = true;
    gDevice.egl = OpenDevice(&gDeviceName);
    if (gDevice.egl == EGL_NO_DISPLAY || gDevice.egl == gSurfaceless.egl) {
      gDevice.egl = EGL_NO_DISPLAY;
      return &gSurfaceless;
    }
  }
  return &gDevice;
}

// Requires DisplayMutex: one context fewer on `display`.
void Forget(EGLDisplay display) {
  for (Display* d : {&gSurfaceless, &gDevice})
    if (d->egl == display && d->contexts > 0) --d->contexts;
}

}  // namespace

NativeContext* CreateNativeContext() {
  thread_local Display* threadsDisplay = nullptr;  // kept while the thread lives
  EGLDisplay display = EGL_NO_DISPLAY;
  {
    std::lock_guard made(DisplayMutex());
    if (threadsDisplay == nullptr) threadsDisplay = ChooseDisplay();
    if (threadsDisplay != nullptr) {
      display = threadsDisplay->egl;
      ++threadsDisplay->contexts;  // counted now, so a thread starting beside takes the other
    }
  }
  if (display == EGL_NO_DISPLAY) return nullptr;
  const auto giveBack = [&] {
    std::lock_guard destroyed(DisplayMutex());
    Forget(display);
  };

  // eglBindAPI holds per thread: bound here for the creation, and put back after.
  const HostBinding before = HostBinding::Capture();
  if (!eglBindAPI(EGL_OPENGL_API)) {
    before.Restore(display);
    giveBack();
    return nullptr;
  }
  // Drawing goes to a framebuffer object, so no config is needed where the display
  // allows that (Mesa's surfaceless platform may offer no config at all).
  EGLConfig config = EGL_NO_CONFIG_KHR;
  EGLint configs = 0;
  const EGLint configAttribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
  if (!eglChooseConfig(display, configAttribs, &config, 1, &configs) || configs < 1)
    config = EGL_NO_CONFIG_KHR;
  const EGLint contextAttribs[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                   EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
  EGLContext egl = EGL_NO_CONTEXT;
  {
    std::lock_guard made(DisplayMutex());
    egl = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttribs);
  }
  before.Restore(display);
  if (egl == EGL_NO_CONTEXT) {
    giveBack();
    return nullptr;
  }
  return new NativeContext{display, egl};
}

void DestroyNativeContext(NativeContext* context) {
  if (context == nullptr) return;
  {
    std::lock_guard destroyed(DisplayMutex());
    eglDestroyContext(context->display, context->egl);
    Forget(context->display);
  }
  delete context;
}

bool BindOurs(const HostBinding& before, NativeContext* context) {
  before.Yield();
  return eglBindAPI(EGL_OPENGL_API) &&
         eglMakeCurrent(context->display, EGL_NO_SURFACE, EGL_NO_SURFACE, context->egl);
}

void RestoreBinding(const HostBinding& before, NativeContext* ours) {
  before.Restore(ours->display);
}

}  // namespace lw::detail

namespace lw {
namespace {

// GL_RENDERER of a context made on `display` for the question, then destroyed; the
// thread's own binding is put back.
std::string RendererOn(EGLDisplay display) {
  using detail::DisplayMutex;
  const detail::HostBinding before = detail::HostBinding::Capture();
  std::string renderer = "(no OpenGL context)";
  const EGLint contextAttribs[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                   EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
  EGLContext egl = EGL_NO_CONTEXT;
  if (eglBindAPI(EGL_OPENGL_API)) {
    std::lock_guard made(DisplayMutex());
    egl = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, contextAttribs);
  }
  if (egl != EGL_NO_CONTEXT) {
    before.Yield();
    if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, egl)) {
      const auto* text = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
      if (text != nullptr) renderer = text;
    }
    before.Restore(display);
    std::lock_guard destroyed(DisplayMutex());
    eglDestroyContext(display, egl);
  } else {
    before.Restore(display);
  }
  return renderer;
}

}  // namespace

std::vector<GLDisplayDescription> DescribeGLDisplays() {
  using namespace detail;
  std::vector<std::pair<std::string, EGLDisplay>> displays;
  {
    std::lock_guard lock(DisplayMutex());
    if (!gSurfacelessTried) ChooseDisplay();  // opens the first, as a first context would
    if (gSurfaceless.egl == EGL_NO_DISPLAY) return {};
    displays.emplace_back("Mesa's surfaceless platform", gSurfaceless.egl);
    if (!gDeviceTried) {
      gDeviceTried = true;
      gDevice.egl = OpenDevice(&gDeviceName);
      if (gDevice.egl == gSurfaceless.egl) gDevice.egl = EGL_NO_DISPLAY;
    }
    if (gDevice.egl != EGL_NO_DISPLAY) displays.emplace_back(gDeviceName, gDevice.egl);
  }
  std::vector<GLDisplayDescription> described;
  for (const auto& [name, display] : displays) described.push_back({name, RendererOn(display)});
  return described;
}

}  // namespace lw
