// The Windows side of gl_backend.h without <windows.h> (whose macros would rewrite the
// layer's own names): opengl32 exports GL 1.1 only, so the framebuffer calls the layer
// makes come through wglGetProcAddress, loaded with the first context; and what a
// thread had current before one of ours, as plain pointers.
#pragma once
#include <GL/gl.h>
#include <GL/glext.h>

namespace lw::detail {

struct FramebufferCalls {
  PFNGLGENFRAMEBUFFERSPROC genFramebuffers = nullptr;
  PFNGLBINDFRAMEBUFFERPROC bindFramebuffer = nullptr;
  PFNGLGENRENDERBUFFERSPROC genRenderbuffers = nullptr;
  PFNGLBINDRENDERBUFFERPROC bindRenderbuffer = nullptr;
  PFNGLRENDERBUFFERSTORAGEPROC renderbufferStorage = nullptr;
  PFNGLFRAMEBUFFERRENDERBUFFERPROC framebufferRenderbuffer = nullptr;
  PFNGLCHECKFRAMEBUFFERSTATUSPROC checkFramebufferStatus = nullptr;
  PFNGLDELETERENDERBUFFERSPROC deleteRenderbuffers = nullptr;
};
// Filled before the first context of ours is handed out, never changed after.
extern FramebufferCalls gFramebufferCalls;

class HostBinding {
 public:
  static HostBinding Capture();
  void* context() const { return context_; }
  void* dc() const { return dc_; }

 private:
  void* context_ = nullptr;  // HGLRC
  void* dc_ = nullptr;       // HDC
};

}  // namespace lw::detail

#define glGenFramebuffers lw::detail::gFramebufferCalls.genFramebuffers
#define glBindFramebuffer lw::detail::gFramebufferCalls.bindFramebuffer
#define glGenRenderbuffers lw::detail::gFramebufferCalls.genRenderbuffers
#define glBindRenderbuffer lw::detail::gFramebufferCalls.bindRenderbuffer
#define glRenderbufferStorage lw::detail::gFramebufferCalls.renderbufferStorage
#define glFramebufferRenderbuffer lw::detail::gFramebufferCalls.framebufferRenderbuffer
#define glCheckFramebufferStatus lw::detail::gFramebufferCalls.checkFramebufferStatus
#define glDeleteRenderbuffers lw::detail::gFramebufferCalls.deleteRenderbuffers
