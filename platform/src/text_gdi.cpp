// One line of text on a surface's device context, the Windows way: code page 932 bytes
// converted by the system, glyphs drawn by GDI in a Japanese font into a bitmap of the
// line, then blended onto the surface as the Linux text is.
#include <mutex>
#include <string>
#include <vector>

#include "gdi_objects.h"

// After the layer's own headers, whose names <windows.h>'s macros would rewrite.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace lw {
namespace {

using detail::ContextMutex;
using detail::Kind;

// The size of the host platform's default system font.
constexpr int kFontPixelHeight = 16;

// The font is made once, on the first text drawn, and kept for the process; its lock
// serialises the drawing too.
std::mutex& FontMutex() {
  static std::mutex mutex;
  return mutex;
}

HFONT TheFont() {
  static HFONT font = ::CreateFontW(-kFontPixelHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                                    SHIFTJIS_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                    ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"MS UI Gothic");
  return font;
}

std::wstring FromCodePage932(const char* text, int count) {
  if (count == 0) return {};
  const int n = ::MultiByteToWideChar(932, 0, text, count, nullptr, 0);
  std::wstring line(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) ::MultiByteToWideChar(932, 0, text, count, line.data(), n);
  return line;
}

// Requires ContextMutex and FontMutex: the line drawn white on black in a 32-bit bitmap
// of its own, whose green channel is then each pixel's coverage.
bool DrawLine(Surface* surface, int x, int y, const std::wstring& line, COLORREF textColour,
              COLORREF background) {
  HFONT font = TheFont();
  ::HDC dc = ::CreateCompatibleDC(nullptr);
  if (font == nullptr || dc == nullptr) {
    if (dc != nullptr) ::DeleteDC(dc);
    return false;
  }
  HGDIOBJ oldFont = ::SelectObject(dc, font);
  SIZE extent{};
  ::GetTextExtentPoint32W(dc, line.c_str(), static_cast<int>(line.size()), &extent);
  bool drawn = false;
  if (extent.cx > 0 && extent.cy > 0) {
    ::BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = extent.cx;
    info.bmiHeader.biHeight = -extent.cy;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    ::HBITMAP bitmap = ::CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap != nullptr) {
      HGDIOBJ oldBitmap = ::SelectObject(dc, bitmap);
      ::SetBkColor(dc, 0x000000);
      ::SetTextColor(dc, 0xFFFFFF);
      ::SetBkMode(dc, OPAQUE);
      ::TextOutW(dc, 0, 0, line.c_str(), static_cast<int>(line.size()));
      ::GdiFlush();
      const auto* pixels = static_cast<const std::uint32_t*>(bits);
      for (int cy = 0; cy < extent.cy; ++cy)
        for (int cx = 0; cx < extent.cx; ++cx) {
          const unsigned coverage = (pixels[std::size_t(cy) * extent.cx + cx] >> 8) & 0xFF;
          PutTextPixel(surface, x + cx, y + cy, coverage, textColour, background);
        }
      ::SelectObject(dc, oldBitmap);
      ::DeleteObject(bitmap);
      drawn = true;
    }
  }
  ::SelectObject(dc, oldFont);
  ::DeleteDC(dc);
  return drawn || line.empty();
}

}  // namespace

BOOL TextOutA(HDC dc, int x, int y, const char* text, int count) {
  if (text == nullptr || count < 0) return 0;
  const std::wstring line = FromCodePage932(text, count);
  std::lock_guard lock(ContextMutex());
  auto* d = detail::Live<DeviceContext>(dc, Kind::DeviceContext);
  if (d == nullptr || d->type != DeviceContext::Type::Surface) return 0;
  std::lock_guard font(FontMutex());
  return DrawLine(d->surface, x, y, line, d->text, d->background) ? 1 : 0;
}

}  // namespace lw
