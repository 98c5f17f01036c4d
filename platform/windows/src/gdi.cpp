// Device contexts, DIB sections, the copy onto a surface's context and one line of text,
// through gdi32. The platform's records (BITMAPINFO) have the SDK's layout.
#include "win32.h"

namespace lw {

static_assert(sizeof(BITMAPINFOHEADER) == sizeof(::BITMAPINFOHEADER));
static_assert(sizeof(RGBQUAD) == sizeof(::RGBQUAD));

HDC GetScreenDC() { return win32::Ours(::GetDC(nullptr)); }

BOOL ReleaseScreenDC(HDC dc) { return ::ReleaseDC(nullptr, win32::Real(dc)) == 1 ? TRUE : FALSE; }

HDC CreateCompatibleDC(HDC dc) { return win32::Ours(::CreateCompatibleDC(win32::Real(dc))); }

BOOL DeleteDC(HDC dc) { return ::DeleteDC(win32::Real(dc)); }

int GetDeviceCaps(HDC dc, int index) { return ::GetDeviceCaps(win32::Real(dc), index); }

HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, void* section,
                         DWORD offset) {
  return win32::Ours(::CreateDIBSection(win32::Real(dc), reinterpret_cast<const ::BITMAPINFO*>(info),
                                        usage, bits, static_cast<HANDLE>(section), offset));
}

HBITMAP SelectObject(HDC dc, HBITMAP bitmap) {
  return win32::Ours(static_cast<::HBITMAP>(::SelectObject(win32::Real(dc), win32::Real(bitmap))));
}

BOOL DeleteObject(HBITMAP bitmap) { return ::DeleteObject(win32::Real(bitmap)); }

BOOL GdiFlush() { return ::GdiFlush(); }

BOOL BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY, DWORD rop) {
  return ::BitBlt(win32::Real(dst), x, y, width, height, win32::Real(src), srcX, srcY, rop);
}

COLORREF SetBkColor(HDC dc, COLORREF colour) { return ::SetBkColor(win32::Real(dc), colour); }

COLORREF SetTextColor(HDC dc, COLORREF colour) { return ::SetTextColor(win32::Real(dc), colour); }

// The bytes go to GDI as they are: a Japanese system shows them in code page 932.
BOOL TextOutA(HDC dc, int x, int y, const char* text, int count) {
  return ::TextOutA(win32::Real(dc), x, y, text, count);
}

}  // namespace lw
