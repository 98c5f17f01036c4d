// fxhost --version: the release, and the versions of the libraries the program runs
// with: the OpenGL driver the platform draws with, and FFmpeg's libraries (from the
// media module).
#include <GL/gl.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "lw/glcontext.h"
#include "lw/host/commands.h"
#include "lw/host/media.h"

namespace lw::host {
namespace {
}  // namespace

// GL_VERSION and GL_RENDERER of a context made the way the plug-ins make theirs (a
// memory context with a one-pixel bitmap), so the driver named is the one they get.
std::string OpenGLDriver() {
  HDC dc = CreateCompatibleDC(nullptr);
  if (dc == nullptr) return "unavailable (no device context)";
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = 1;
  info.bmiHeader.biHeight = 1;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  std::string text = "unavailable (no OpenGL context)";
  if (bitmap != nullptr) {
    SelectObject(dc, bitmap);
    PIXELFORMATDESCRIPTOR pfd{};
    pfd.nSize = sizeof pfd;
    pfd.nVersion = 1;
    pfd.dwFlags = PFD_DRAW_TO_BITMAP | PFD_SUPPORT_OPENGL;
    pfd.iPixelType = PFD_TYPE_RGBA;
    pfd.cColorBits = 32;
    const int format = ChoosePixelFormat(dc, &pfd);
    HGLRC context = format != 0 && SetPixelFormat(dc, format, &pfd) ? CreateGLContext(dc) : nullptr;
    if (context != nullptr && MakeCurrent(dc, context)) {
      const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
      const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
      if (version != nullptr)
        text = std::string(version) + (renderer != nullptr ? std::string(" on ") + renderer : "");
      MakeCurrent(nullptr, nullptr);
    }
    if (context != nullptr) DeleteGLContext(context);
    SelectObject(dc, nullptr);  // a bitmap still selected cannot be deleted
    DeleteObject(bitmap);
  }
  DeleteDC(dc);
  return text;
}

std::string VersionReport() {
  std::ostringstream out;
  out << "fxhost " << LW_VERSION << " (lumaweave-fx)\n"
      << "OpenGL        " << OpenGLDriver() << "\n";
  try {
    out << Media().ffmpegVersions();
  } catch (const std::exception& e) {
    out << "FFmpeg        unavailable (" << e.what() << ")\n";
  }
  return out.str();
}

}  // namespace lw::host
