#include "host_binding.h"

#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cstddef>
#include <string_view>

namespace lw::detail {

// GLX, looked up in the process rather than linked: only a host that draws with GLX has
// libGLX loaded, and without it no GLX context can be current. A process that never
// touches GLX (fxhost on raw frames, ffmpeg, melt) so loads neither libGLX nor the X11
// libraries under it.
struct Glx {
  decltype(&glXGetCurrentContext) currentContext;
  decltype(&glXGetCurrentDisplay) currentDisplay;
  decltype(&glXGetCurrentDrawable) currentDrawable;
  decltype(&glXGetCurrentReadDrawable) currentReadDrawable;
  decltype(&glXMakeContextCurrent) makeContextCurrent;
};

namespace {

// Whether libGLX is among the process's loaded objects. The loader counts every load;
// the walk over the objects runs only when that count moved since the last walk, so a
// process without GLX pays one look at the first object a call. (dlopen with
// RTLD_NOLOAD would search the library path on the file system each time it misses.)
bool GlxMayBeLoaded() {
  static std::atomic<unsigned long long> walkedAt{~0ull};
  struct Walk {
    unsigned long long walkedAt;
    unsigned long long adds = 0;
    bool unchanged = false, found = false;
  } walk{walkedAt.load(std::memory_order_relaxed)};
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t size, void* data) {
        auto* w = static_cast<Walk*>(data);
        if (size < offsetof(dl_phdr_info, dlpi_subs)) return 1;  // no count: look every time
        if (w->adds == 0) {
          w->adds = info->dlpi_adds;
          if (w->adds == w->walkedAt) return w->unchanged = true, 1;
        }
        const std::string_view name = info->dlpi_name != nullptr ? info->dlpi_name : "";
        const std::string_view lib = "libGLX.so.0";
        if (name == lib || (name.size() > lib.size() && name.ends_with(lib) &&
                            name[name.size() - lib.size() - 1] == '/'))
          return w->found = true, 1;
        return 0;
      },
      &walk);
  if (walk.unchanged) return false;
  if (!walk.found && walk.adds != 0) walkedAt.store(walk.adds, std::memory_order_relaxed);
  return walk.found || walk.adds == 0;
}

// The process's GLX once it has one loaded; null before.
const Glx* LoadedGlx() {
  static std::atomic<const Glx*> found{nullptr};
  if (const Glx* glx = found.load(std::memory_order_acquire)) return glx;
  if (!GlxMayBeLoaded()) return nullptr;
  // RTLD_NOLOAD: never loads it, only takes a reference that keeps it (it was loaded
  // by the host anyway).
  void* lib = dlopen("libGLX.so.0", RTLD_LAZY | RTLD_NOLOAD);
  if (lib == nullptr) return nullptr;
  static Glx glx;
  static std::atomic_flag filled = ATOMIC_FLAG_INIT;
  if (!filled.test_and_set()) {
    glx.currentContext = reinterpret_cast<decltype(glx.currentContext)>(
        dlsym(lib, "glXGetCurrentContext"));
    glx.currentDisplay = reinterpret_cast<decltype(glx.currentDisplay)>(
        dlsym(lib, "glXGetCurrentDisplay"));
    glx.currentDrawable = reinterpret_cast<decltype(glx.currentDrawable)>(
        dlsym(lib, "glXGetCurrentDrawable"));
    glx.currentReadDrawable = reinterpret_cast<decltype(glx.currentReadDrawable)>(
        dlsym(lib, "glXGetCurrentReadDrawable"));
    glx.makeContextCurrent = reinterpret_cast<decltype(glx.makeContextCurrent)>(
        dlsym(lib, "glXMakeContextCurrent"));
    if (glx.currentContext != nullptr && glx.currentDisplay != nullptr &&
        glx.currentDrawable != nullptr && glx.currentReadDrawable != nullptr &&
        glx.makeContextCurrent != nullptr)
      found.store(&glx, std::memory_order_release);
    else
      filled.clear();
    return found.load(std::memory_order_acquire);
  }
  // Another thread is filling it in: until it is done, no GLX binding is seen (a thread
  // cannot have a GLX context current before libGLX finished loading on some thread).
  dlclose(lib);
  return found.load(std::memory_order_acquire);
}

}  // namespace

HostBinding HostBinding::Capture() {
  HostBinding b;
  b.api_ = eglQueryAPI();
  b.eglContext_ = eglGetCurrentContext();
  if (b.eglContext_ != EGL_NO_CONTEXT) {
    b.eglDisplay_ = eglGetCurrentDisplay();
    b.eglDraw_ = eglGetCurrentSurface(EGL_DRAW);
    b.eglRead_ = eglGetCurrentSurface(EGL_READ);
  }
  b.glx_ = LoadedGlx();
  if (b.glx_ != nullptr) b.glxContext_ = b.glx_->currentContext();
  if (b.glxContext_ != nullptr) {
    b.glxDisplay_ = b.glx_->currentDisplay();
    b.glxDraw_ = b.glx_->currentDrawable();
    b.glxRead_ = b.glx_->currentReadDrawable();
  }
  return b;
}

void HostBinding::Yield() const {
  if (glxContext_ != nullptr && glx_->currentContext() == glxContext_)
    glx_->makeContextCurrent(glxDisplay_, None, None, nullptr);
}

void HostBinding::Restore(EGLDisplay ours) const {
  // Ours is let go first: with libglvnd a GLX context cannot take the thread while an
  // EGL one holds it.
  if (eglGetCurrentDisplay() == ours)
    eglMakeCurrent(ours, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglBindAPI(api_);
  if (eglContext_ != EGL_NO_CONTEXT) eglMakeCurrent(eglDisplay_, eglDraw_, eglRead_, eglContext_);
  if (glxContext_ != nullptr && glx_->currentContext() != glxContext_)
    glx_->makeContextCurrent(glxDisplay_, glxDraw_, glxRead_, glxContext_);
}

}  // namespace lw::detail
