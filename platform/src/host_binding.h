// What the calling thread had current before one of the layer's GL contexts was made
// current there: an EGL context (of any display, any API) or a GLX context of the host,
// so that releasing ours gives the host back exactly its own binding.
#pragma once
#include <EGL/egl.h>
#include <GL/glx.h>

namespace lw::detail {

struct Glx;

class HostBinding {
 public:
  // The calling thread's binding now.
  static HostBinding Capture();

  // Lets the thread take a context of ours. With libglvnd, EGL and GLX share one GL
  // dispatch per thread, and eglMakeCurrent refuses (EGL_BAD_ACCESS) while a GLX
  // context owns it: a host drawing with GLX (SDL's window framebuffer on X11 does)
  // is unbound first, if it is still current. An EGL context of the host is replaced
  // by eglMakeCurrent itself. A context keeps its state while it is not current.
  void Yield() const;

  // Drops a context of `ours` (our display) if one is current and binds again what was
  // captured: the API the thread had bound, and its EGL or GLX context with its
  // surfaces or drawables.
  void Restore(EGLDisplay ours) const;

 private:
  EGLenum api_ = EGL_OPENGL_ES_API;
  EGLDisplay eglDisplay_ = EGL_NO_DISPLAY;
  EGLSurface eglDraw_ = EGL_NO_SURFACE, eglRead_ = EGL_NO_SURFACE;
  EGLContext eglContext_ = EGL_NO_CONTEXT;
  Display* glxDisplay_ = nullptr;
  GLXDrawable glxDraw_ = 0, glxRead_ = 0;
  GLXContext glxContext_ = nullptr;
  const Glx* glx_ = nullptr;  // the process's GLX, when it has one loaded
};

}  // namespace lw::detail
