// The pixel format and rendering context of a memory device context, through WGL.
// Releasing the context leaves the picture in the DIB section it draws into.
#include "win32.h"

namespace lw {

static_assert(sizeof(PIXELFORMATDESCRIPTOR) == sizeof(::PIXELFORMATDESCRIPTOR));

int ChoosePixelFormat(HDC dc, const PIXELFORMATDESCRIPTOR* pfd) {
  return ::ChoosePixelFormat(win32::Real(dc), reinterpret_cast<const ::PIXELFORMATDESCRIPTOR*>(pfd));
}

BOOL SetPixelFormat(HDC dc, int format, const PIXELFORMATDESCRIPTOR* pfd) {
  return ::SetPixelFormat(win32::Real(dc), format,
                          reinterpret_cast<const ::PIXELFORMATDESCRIPTOR*>(pfd));
}

HGLRC CreateGLContext(HDC dc) { return win32::Ours(wglCreateContext(win32::Real(dc))); }

BOOL MakeCurrent(HDC dc, HGLRC context) {
  return wglMakeCurrent(win32::Real(dc), win32::Real(context));
}

BOOL DeleteGLContext(HGLRC context) { return wglDeleteContext(win32::Real(context)); }

}  // namespace lw
