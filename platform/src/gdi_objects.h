// The layer's device contexts and bitmaps, shared by the GDI, text and GL sources.
#pragma once
#include <cstdint>
#include <memory>

#include "lw/gdi.h"
#include "surface.h"

namespace lw {

struct GLContext;

struct Bitmap : detail::Object {
  Bitmap() : Object(detail::Kind::Bitmap) {}
  LONG width = 0;
  LONG height = 0;  // rows always stored bottom-up
  int bitCount = 32;
  DisplayMode layout16 = DisplayMode::Rgb565;  // for 16-bit bitmaps
  std::size_t stride = 0;                      // bytes a row, a multiple of four
  std::unique_ptr<std::uint8_t[], AlignedFree> bits;
  DeviceContext* selectedInto = nullptr;
  GLContext* owedBy = nullptr;  // the context whose framebuffer still holds the picture

  // Row y counted from the top of the picture.
  std::uint8_t* TopDownRow(LONG y) {
    return bits.get() + static_cast<std::size_t>(height - 1 - y) * stride;
  }
};

struct DeviceContext : detail::Object {
  enum class Type { Screen, Memory, Surface };
  explicit DeviceContext(Type t) : Object(detail::Kind::DeviceContext), type(t) {}
  Type type;
  int bitsPerPixel = 32;      // what GetDeviceCaps reports
  Surface* surface = nullptr; // Type::Surface
  Bitmap* bitmap = nullptr;   // Type::Memory, the selected bitmap
  int pixelFormat = 0;        // 0 until SetPixelFormat
  int depthBitsAsked = 0;
  COLORREF background = RGB(255, 255, 255);
  COLORREF text = RGB(0, 0, 0);
};

// Requires ContextMutex: a surface's context goes with the surface.
void DropSurfaceDC(Surface* surface);

// Requires ContextMutex. A bitmap a GL context has drawn into holds its picture once
// settled: SettleBitmap reads it from the context's framebuffer (nothing when the bitmap
// owes nothing), ForgetBitmap drops the debt of a bitmap that goes away.
// CopyOwedPicture puts the block of an owed 32-bit bitmap straight onto a 32-bit
// surface, as settling and BitBlt's conversion would, in one pass; false when it cannot
// (the bitmap then needs settling first).
void SettleBitmap(Bitmap* b);
void ForgetBitmap(Bitmap* b);
bool CopyOwedPicture(Bitmap* b, int srcX, int srcY, int width, int height, Surface* s, int x, int y);
// `count` RGBA pixels as they are with the fourth byte set (past the cache with
// `streaming`: the caller then fences).
void CopyOpaque(const std::uint32_t* in, std::uint32_t* out, std::size_t count, bool streaming);

// Blends a text colour over a background by `coverage` (0 to 255) into the surface's
// pixel at (x, y), skipped outside the surface: how each system's text (text_freetype.cpp,
// text_gdi.cpp) puts its glyphs down.
void PutTextPixel(Surface* surface, int x, int y, unsigned coverage, COLORREF textColour,
                  COLORREF background);

// Red and blue trade places in `count` 32-bit pixels, from `in` into `out` (which may be
// `in`): RGBA bytes become blue, green, red, alpha and back. `fourth` is ORed in (kOpaque32
// sets the fourth byte, 0 keeps it). With `streaming` the stores may go past the cache,
// and the caller then needs an _mm_sfence before the pixels are used elsewhere.
void SwapRedAndBlue(const std::uint32_t* in, std::uint32_t* out, std::size_t count, std::uint32_t fourth = 0,
                    bool streaming = false);
// Blocks this large are written past the cache: more than the second-level cache holds,
// and not read again before the host takes the frame.
constexpr std::size_t kStreamingBytes = std::size_t{1} << 20;

// 8-bit RGB to a pixel of the given 16-bit layout (top bits of each channel).
inline std::uint16_t Pack16(unsigned r, unsigned g, unsigned b, DisplayMode layout) {
  if (layout == DisplayMode::Rgb555)
    return static_cast<std::uint16_t>(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
  return static_cast<std::uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

}  // namespace lw
