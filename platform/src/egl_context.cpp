// Pixel formats and rendering contexts on memory device contexts, with Mesa's
// surfaceless EGL platform underneath: each context draws into a framebuffer object of
// its bitmap's size. Releasing it leaves the picture there, owed to the bitmap: a BitBlt
// from the bitmap copies it straight onto the surface, and anything else that needs the
// bitmap's bits (GdiFlush, another drawing in the framebuffer, the context's deletion)
// reads it into the bitmap first.
#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <mutex>
#include <thread>
#include <utility>

#include "gdi_objects.h"
#include "host_binding.h"
#include "lw/faults.h"
#include "egl_devices.h"
#include "lw/glcontext.h"

namespace lw {

struct GLContext : detail::Object {
  GLContext() : Object(detail::Kind::GLContext) {}
  EGLDisplay display = EGL_NO_DISPLAY;  // the one of the process's displays it is on
  EGLContext egl = EGL_NO_CONTEXT;
  GLuint framebuffer = 0, colour = 0, depth = 0;
  LONG width = 0, height = 0;
  int depthBits = 0;
  GLenum depthFormat = 0;
  int pixelFormat = 0;
  bool current = false;
  std::thread::id thread;  // where it is current
  Bitmap* owes = nullptr;  // the bitmap whose picture the framebuffer holds, not yet read
};

namespace {

using detail::Kind;
using detail::ContextMutex;
using detail::DeviceName;
using detail::DevicesInOrderOfChoice;
using detail::EglDevice;

constexpr int kOnlyPixelFormat = 1;
std::atomic<std::size_t> gGLContextsLive{0};  // process-wide, for tests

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
// node, a driver without desktop GL) is passed over for the next.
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
    if (name != nullptr) *name = DeviceName(listed[i]);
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

// Per thread: which of our contexts is current, for which device context, and what
// the thread had before the first of them was made current.
struct ThreadState {
  GLContext* current = nullptr;
  DeviceContext* dc = nullptr;
  detail::HostBinding before;
};
thread_local ThreadState tState;

// Makes `context` (on `display`) current in place of what `before` captured.
bool BindOurs(const detail::HostBinding& before, EGLDisplay display, EGLContext context) {
  before.Yield();
  return eglBindAPI(EGL_OPENGL_API) &&
         eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context);
}

// Requires our context current. Colour RGBA8 and the depth buffer asked for, 32 bits
// falling back to 24 where refused.
bool MakeFramebuffer(GLContext* c, int depthBitsAsked) {
  glGenFramebuffers(1, &c->framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, c->framebuffer);
  glGenRenderbuffers(1, &c->colour);
  glBindRenderbuffer(GL_RENDERBUFFER, c->colour);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, c->width, c->height);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, c->colour);
  if (depthBitsAsked > 0) {
    const struct {
      GLenum format;
      int bits;
    } depths[] = {{GL_DEPTH_COMPONENT32, 32}, {GL_DEPTH_COMPONENT24, 24}, {GL_DEPTH_COMPONENT16, 16}};
    for (const auto& d : depths) {
      if (d.bits > depthBitsAsked && d.bits != 24) continue;
      while (glGetError() != GL_NO_ERROR) {
      }
      glGenRenderbuffers(1, &c->depth);
      glBindRenderbuffer(GL_RENDERBUFFER, c->depth);
      glRenderbufferStorage(GL_RENDERBUFFER, d.format, c->width, c->height);
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, c->depth);
      if (glGetError() == GL_NO_ERROR &&
          glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
        c->depthBits = d.bits;
        c->depthFormat = d.format;
        break;
      }
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
      glDeleteRenderbuffers(1, &c->depth);
      c->depth = 0;
    }
  }
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return false;
  glDrawBuffer(GL_COLOR_ATTACHMENT0);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  // Without a window the default viewport would be empty: the whole bitmap, as a
  // context on a memory device context has it.
  glViewport(0, 0, c->width, c->height);
  // A new renderbuffer's content is undefined, and every release reads it back into the
  // bitmap: start black (and at the far depth), as a fresh bitmap is, so a frame shown
  // before anything was drawn is black on every driver. The clear values are GL's
  // defaults, so no state the plug-ins see changes.
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  return true;
}

// Requires `c` current. Gives the framebuffer's buffers a new size, as a context on a
// memory device context follows the bitmap selected into it. The viewport is left as
// it was (the renderer sets its own); the new buffers start black and at the far depth.
// False when the driver refuses the size: the buffers keep the old one.
bool ResizeFramebuffer(GLContext* c, LONG width, LONG height) {
  GLint largest = 0;
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &largest);
  if (width > largest || height > largest) return false;
  while (glGetError() != GL_NO_ERROR) {
  }
  glBindRenderbuffer(GL_RENDERBUFFER, c->colour);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
  if (c->depth != 0) {
    glBindRenderbuffer(GL_RENDERBUFFER, c->depth);
    glRenderbufferStorage(GL_RENDERBUFFER, c->depthFormat, width, height);
  }
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  const bool ok = glGetError() == GL_NO_ERROR &&
                  glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  if (!ok) {
    // Out of memory for the new size: back to the old one, which the driver gave before.
    glBindRenderbuffer(GL_RENDERBUFFER, c->colour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, c->width, c->height);
    if (c->depth != 0) {
      glBindRenderbuffer(GL_RENDERBUFFER, c->depth);
      glRenderbufferStorage(GL_RENDERBUFFER, c->depthFormat, c->width, c->height);
    }
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
  } else {
    c->width = width;
    c->height = height;
  }
  // Cleared with GL's default clear values, saving and restoring the context's own.
  glPushAttrib(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_SCISSOR_BIT);
  glDisable(GL_SCISSOR_TEST);
  glClearColor(0, 0, 0, 0);
  glClearDepth(1.0);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDepthMask(GL_TRUE);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glPopAttrib();
  return ok;
}

// Requires `c` bound with its framebuffer. Reads `rows` framebuffer rows from `first` up,
// `width` pixels from `x`, as RGBA, which the driver copies as it stores them (reading
// BGRA directly costs ten times as much), a band of rows at a time into a buffer that
// stays in the cache; `take(y, rgba)` puts framebuffer row y where it goes, in one pass
// over the destination's memory.
template <class Take>
void ReadRows(LONG x, LONG first, LONG width, LONG rows, Take take) {
  if (width <= 0 || rows <= 0) return;
  // About 256 KB a band: well inside the second-level cache beside the rows written.
  const LONG bandRows = std::max<LONG>(1, (256 * 1024) / (width * 4));
  thread_local std::vector<std::uint8_t> band;
  band.resize(static_cast<std::size_t>(width) * std::min(bandRows, rows) * 4);
  glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glPixelStorei(GL_PACK_SKIP_ROWS, 0);
  glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
  for (LONG top = 0; top < rows; top += bandRows) {
    const LONG n = std::min(bandRows, rows - top);
    glReadPixels(x, first + top, width, n, GL_RGBA, GL_UNSIGNED_BYTE, band.data());
    for (LONG y = 0; y < n; ++y) take(first + top + y, band.data() + static_cast<std::size_t>(y) * width * 4);
  }
  glPopClientAttrib();
}

// Requires `c` bound with its framebuffer. Reads its picture into bitmap `b`, rows
// bottom-up as both keep them, in the bitmap's order; depths below 32 bits keep the top
// bits of each channel, as every conversion of the layer does.
void ReadBack(GLContext* c, Bitmap* b) {
  const LONG width = std::min(b->width, c->width), height = std::min(b->height, c->height);
  ReadRows(0, 0, width, height, [&](LONG y, const std::uint8_t* in) {
    std::uint8_t* out = b->bits.get() + static_cast<std::size_t>(y) * b->stride;
    if (b->bitCount == 32) {
      SwapRedAndBlue(reinterpret_cast<const std::uint32_t*>(in), reinterpret_cast<std::uint32_t*>(out),
                     static_cast<std::size_t>(width));
      return;
    }
    for (LONG x = 0; x < width; ++x, in += 4) {
      const unsigned red = in[0], green = in[1], blue = in[2];
      if (b->bitCount == 24) {
        out[x * 3] = static_cast<std::uint8_t>(blue);
        out[x * 3 + 1] = static_cast<std::uint8_t>(green);
        out[x * 3 + 2] = static_cast<std::uint8_t>(red);
      } else if (b->bitCount == 16) {
        const std::uint16_t p = Pack16(red, green, blue, b->layout16);
        std::memcpy(out + x * 2, &p, 2);
      } else {
        out[x] = static_cast<std::uint8_t>((red & 0xE0) | ((green & 0xE0) >> 3) | (blue >> 6));
      }
    }
  });
}

// Requires ContextMutex. Runs `read` with `c` bound on this thread and its framebuffer
// bound: as it is when `c` is current here, else bound for the call with the thread's
// own binding put back after. False when `c` is current on another thread.
template <class Read>
bool WithBound(GLContext* c, Read read) {
  if (tState.current == c) {
    glBindFramebuffer(GL_FRAMEBUFFER, c->framebuffer);
    read();
    return true;
  }
  if (c->current) return false;
  const detail::HostBinding before = detail::HostBinding::Capture();
  const bool bound = BindOurs(before, c->display, c->egl);
  if (bound) {
    glBindFramebuffer(GL_FRAMEBUFFER, c->framebuffer);
    read();
  }
  before.Restore(c->display);
  return bound;
}

// Requires ContextMutex: `c` owes nothing any more (and its bitmap is owed nothing).
void Unlink(GLContext* c) {
  if (c->owes == nullptr) return;
  c->owes->owedBy = nullptr;
  c->owes = nullptr;
}

// Requires ContextMutex and `c` bound with its framebuffer, about to draw for `next`: a
// picture it owes another bitmap is read into that bitmap first; one it owes `next` is
// about to be drawn over, as the bitmap's picture is whatever the drawing leaves.
void SettleBefore(GLContext* c, const Bitmap* next) {
  if (c->owes != nullptr && c->owes != next) ReadBack(c, c->owes);
  Unlink(c);
}

// Requires ContextMutex: the drawing `c` leaves in its framebuffer is the picture of the
// bitmap selected into `dc` (which no earlier context's picture is any more).
void Owe(GLContext* c, DeviceContext* dc) {
  Unlink(c);
  if (detail::Live<DeviceContext>(dc, Kind::DeviceContext) == nullptr || dc->bitmap == nullptr) return;
  if (dc->bitmap->owedBy != nullptr) Unlink(dc->bitmap->owedBy);
  c->owes = dc->bitmap;
  dc->bitmap->owedBy = c;
}

// Requires ContextMutex: drops this thread's current context of ours, reading it back.
void ReleaseCurrent(bool readBack) {
  GLContext* c = tState.current;
  if (c == nullptr) return;
  if (readBack) Owe(c, tState.dc);
  c->current = false;
  tState.current = nullptr;
  tState.dc = nullptr;
  tState.before.Restore(c->display);
}

}  // namespace

int ChoosePixelFormat(HDC dc, const PIXELFORMATDESCRIPTOR* pfd) {
  std::lock_guard lock(ContextMutex());
  auto* d = detail::Live<DeviceContext>(dc, Kind::DeviceContext);
  if (d == nullptr || d->type != DeviceContext::Type::Memory || pfd == nullptr) return 0;
  if (pfd->nSize != sizeof(PIXELFORMATDESCRIPTOR) || pfd->nVersion != 1) return 0;
  const DWORD needed = PFD_DRAW_TO_BITMAP | PFD_SUPPORT_OPENGL;
  if ((pfd->dwFlags & needed) != needed || (pfd->dwFlags & (PFD_DOUBLEBUFFER | PFD_DRAW_TO_WINDOW)))
    return 0;
  if (pfd->iPixelType != PFD_TYPE_RGBA) return 0;
  if (TakeFault(Fault::ChoosePixelFormat)) return 0;
  return kOnlyPixelFormat;
}

BOOL SetPixelFormat(HDC dc, int format, const PIXELFORMATDESCRIPTOR* pfd) {
  std::lock_guard lock(ContextMutex());
  auto* d = detail::Live<DeviceContext>(dc, Kind::DeviceContext);
  if (d == nullptr || d->type != DeviceContext::Type::Memory || format != kOnlyPixelFormat ||
      d->pixelFormat != 0)
    return FALSE;
  if (TakeFault(Fault::SetPixelFormat)) return FALSE;
  d->pixelFormat = format;
  d->depthBitsAsked = pfd != nullptr ? pfd->cDepthBits : 32;
  return TRUE;
}

HGLRC CreateGLContext(HDC dc) {
  std::lock_guard lock(ContextMutex());
  auto* d = detail::Live<DeviceContext>(dc, Kind::DeviceContext);
  if (d == nullptr || d->type != DeviceContext::Type::Memory || d->pixelFormat == 0 ||
      d->bitmap == nullptr)
    return nullptr;
  if (TakeFault(Fault::CreateContext)) return nullptr;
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

  const detail::HostBinding before = detail::HostBinding::Capture();
  if (!eglBindAPI(EGL_OPENGL_API)) {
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
  if (egl == EGL_NO_CONTEXT) {
    before.Restore(display);
    giveBack();
    return nullptr;
  }
  auto* c = new GLContext;
  c->display = display;
  c->egl = egl;
  c->width = d->bitmap->width;
  c->height = d->bitmap->height;
  c->pixelFormat = d->pixelFormat;
  const bool made = BindOurs(before, display, egl) && MakeFramebuffer(c, d->depthBitsAsked);
  before.Restore(display);
  if (!made) {
    {
      std::lock_guard destroyed(DisplayMutex());
      eglDestroyContext(display, egl);
    }
    giveBack();
    delete c;
    return nullptr;
  }
  detail::Register(c);
  detail::Current().glContexts.push_back(c);
  ++gGLContextsLive;
  return c;
}

BOOL MakeCurrent(HDC dc, HGLRC context) {
  std::lock_guard lock(ContextMutex());
  if (dc == nullptr && context == nullptr) {
    ReleaseCurrent(true);
    return TRUE;
  }
  auto* d = detail::Live<DeviceContext>(dc, Kind::DeviceContext);
  auto* c = detail::Live<GLContext>(context, Kind::GLContext);
  if (d == nullptr || c == nullptr || d->type != DeviceContext::Type::Memory ||
      d->pixelFormat != c->pixelFormat || d->bitmap == nullptr)
    return FALSE;
  if (c->current && c->thread != std::this_thread::get_id()) return FALSE;
  if (tState.current == c) {
    SettleBefore(c, d->bitmap);
    if ((d->bitmap->width != c->width || d->bitmap->height != c->height) &&
        !ResizeFramebuffer(c, d->bitmap->width, d->bitmap->height))
      return FALSE;
    tState.dc = d;
    return TRUE;
  }
  if (tState.current != nullptr) {
    // Switching between two of ours: the first is released, owing its bitmap, and what
    // the thread had before either stays the binding to return to.
    Owe(tState.current, tState.dc);
    tState.current->current = false;
  } else {
    tState.before = detail::HostBinding::Capture();
  }
  if (!BindOurs(tState.before, c->display, c->egl)) {
    tState.current = nullptr;
    tState.dc = nullptr;
    tState.before.Restore(c->display);
    return FALSE;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, c->framebuffer);
  SettleBefore(c, d->bitmap);
  if ((d->bitmap->width != c->width || d->bitmap->height != c->height) &&
      !ResizeFramebuffer(c, d->bitmap->width, d->bitmap->height)) {
    tState.current = nullptr;
    tState.dc = nullptr;
    tState.before.Restore(c->display);
    return FALSE;
  }
  c->current = true;
  c->thread = std::this_thread::get_id();
  tState.current = c;
  tState.dc = d;
  return TRUE;
}

BOOL DeleteGLContext(HGLRC context) {
  std::lock_guard lock(ContextMutex());
  auto* c = detail::Live<GLContext>(context, Kind::GLContext);
  if (c == nullptr) return FALSE;
  if (c->current) {
    if (c->thread != std::this_thread::get_id()) return FALSE;
    ReleaseCurrent(false);
  }
  // A picture still owed goes into its bitmap before the framebuffer goes.
  if (c->owes != nullptr) WithBound(c, [&] { ReadBack(c, c->owes); });
  Unlink(c);
  // The framebuffer and its buffers belong to the context and go with it.
  {
    std::lock_guard destroyed(DisplayMutex());
    eglDestroyContext(c->display, c->egl);
    Forget(c->display);
  }
  std::erase(detail::Current().glContexts, c);
  detail::Unregister(c);
  --gGLContextsLive;
  delete c;
  return TRUE;
}

void SettleBitmap(Bitmap* b) {
  GLContext* c = b->owedBy;
  if (c == nullptr) return;
  WithBound(c, [&] { ReadBack(c, b); });
  Unlink(c);
}

void ForgetBitmap(Bitmap* b) {
  if (b->owedBy != nullptr) Unlink(b->owedBy);
}

bool CopyOwedPicture(Bitmap* b, int srcX, int srcY, int width, int height, Surface* s, int x, int y) {
  GLContext* c = b->owedBy;
  if (c == nullptr || b->bitCount != 32 || s->layout != DisplayMode::Rgb888 || c->width != b->width ||
      c->height != b->height)
    return false;
  // Picture row r from the top is framebuffer row height - 1 - r.
  const LONG first = b->height - srcY - height;
  const bool streaming = std::size_t{4} * width * height >= kStreamingBytes;
  const bool read = WithBound(c, [&] {
    ReadRows(srcX, first, width, height, [&](LONG fbRow, const std::uint8_t* rgba) {
      const auto row = static_cast<DWORD>(y + (b->height - 1 - fbRow - srcY));
      CopyOpaque(reinterpret_cast<const std::uint32_t*>(rgba),
                 reinterpret_cast<std::uint32_t*>(s->Row(row) + std::size_t{4} * x),
                 static_cast<std::size_t>(width), streaming);
    });
  });
#if defined(__x86_64__)
  if (streaming) _mm_sfence();
#endif
  return read;
}

BOOL GdiFlush() {
  std::lock_guard lock(ContextMutex());
  for (GLContext* c : detail::Current().glContexts)
    if (c->owes != nullptr) SettleBitmap(c->owes);
  return TRUE;
}

int GLContextDepthBits(HGLRC context) {
  std::lock_guard lock(ContextMutex());
  auto* c = detail::Live<GLContext>(context, Kind::GLContext);
  return c != nullptr ? c->depthBits : 0;
}

namespace {

// GL_RENDERER of a context made on `display` for the question, then destroyed; the
// thread's own binding is put back.
std::string RendererOn(EGLDisplay display) {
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
    if (BindOurs(before, display, egl)) {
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

std::size_t LiveGLContextCount() {
  return gGLContextsLive;
}

}  // namespace lw
