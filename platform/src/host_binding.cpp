#include "host_binding.h"

namespace lw::detail {

HostBinding HostBinding::Capture() {
  HostBinding b;
  b.api_ = eglQueryAPI();
  b.eglContext_ = eglGetCurrentContext();
  if (b.eglContext_ != EGL_NO_CONTEXT) {
    b.eglDisplay_ = eglGetCurrentDisplay();
    b.eglDraw_ = eglGetCurrentSurface(EGL_DRAW);
    b.eglRead_ = eglGetCurrentSurface(EGL_READ);
  }
  b.glxContext_ = glXGetCurrentContext();
  if (b.glxContext_ != nullptr) {
    b.glxDisplay_ = glXGetCurrentDisplay();
    b.glxDraw_ = glXGetCurrentDrawable();
    b.glxRead_ = glXGetCurrentReadDrawable();
  }
  return b;
}

void HostBinding::Yield() const {
  if (glxContext_ != nullptr && glXGetCurrentContext() == glxContext_)
    glXMakeContextCurrent(glxDisplay_, None, None, nullptr);
}

void HostBinding::Restore(EGLDisplay ours) const {
  // Ours is let go first: with libglvnd a GLX context cannot take the thread while an
  // EGL one holds it.
  if (eglGetCurrentDisplay() == ours)
    eglMakeCurrent(ours, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglBindAPI(api_);
  if (eglContext_ != EGL_NO_CONTEXT) eglMakeCurrent(eglDisplay_, eglDraw_, eglRead_, eglContext_);
  if (glxContext_ != nullptr && glXGetCurrentContext() != glxContext_)
    glXMakeContextCurrent(glxDisplay_, glxDraw_, glxRead_, glxContext_);
}

}  // namespace lw::detail
