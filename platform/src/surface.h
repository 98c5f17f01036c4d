// The layer's DirectDraw objects and surfaces, shared by the DirectDraw and device
// context sources.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#if defined(_WIN32)
#include <malloc.h>
#endif

#include "lw/ddraw.h"
#include "objects.h"

namespace lw {

struct DirectDraw : detail::Object {
  DirectDraw() : Object(detail::Kind::DirectDraw) {}
  DisplayMode mode = DisplayMode::Rgb565;
};

// Pixel memory aligned to `alignment` bytes (a power of two; `bytes` a multiple of it),
// and its release. Windows' C runtime has no aligned_alloc: its own pair is used there.
inline std::uint8_t* AlignedAlloc(std::size_t alignment, std::size_t bytes) {
#if defined(_WIN32)
  return static_cast<std::uint8_t*>(_aligned_malloc(bytes, alignment));
#else
  return static_cast<std::uint8_t*>(std::aligned_alloc(alignment, bytes));
#endif
}
struct AlignedFree {
  void operator()(std::uint8_t* p) const {
#if defined(_WIN32)
    _aligned_free(p);
#else
    std::free(p);
#endif
  }
};

struct Surface : detail::Object {
  Surface() : Object(detail::Kind::Surface) {}
  DWORD width = 0;
  DWORD height = 0;
  LONG pitch = 0;  // bytes from one row to the next
  DisplayMode layout = DisplayMode::Rgb565;
  std::unique_ptr<std::uint8_t[], AlignedFree> memory;  // the surface's own pixels
  LONG ownPitch = 0;                                     // and their pitch
  std::uint8_t* pixels = nullptr;  // where the pixels are: `memory`, or a caller's (SetSurfaceDesc)
  bool locked = false;
  HDC dc = nullptr;  // the device context handed out by GetDC, if any

  std::uint8_t* Row(DWORD y) { return pixels + static_cast<std::size_t>(y) * pitch; }
  DWORD bytesPerPixel() const { return BytesPerPixel(layout); }
};

// 8-bit channels to a pixel of the layout (16 bits keep each channel's top bits), and a
// pixel of the layout to 8-bit channels (16 bits replicate the top bits into the low ones).
std::uint32_t PackPixel(unsigned r, unsigned g, unsigned b, DisplayMode layout);
void UnpackPixel(std::uint32_t p, DisplayMode layout, unsigned* r, unsigned* g, unsigned* b);
// A pixel of `bytes` (2 or 4) bytes at `at`, and the same stored.
inline std::uint32_t LoadPixel(const std::uint8_t* at, DWORD bytes) {
  if (bytes == 4) {
    std::uint32_t p;
    std::memcpy(&p, at, 4);
    return p;
  }
  std::uint16_t p;
  std::memcpy(&p, at, 2);
  return p;
}
inline void StorePixel(std::uint8_t* at, DWORD bytes, std::uint32_t p) {
  if (bytes == 4) {
    std::memcpy(at, &p, 4);
    return;
  }
  const auto half = static_cast<std::uint16_t>(p);
  std::memcpy(at, &half, 2);
}

}  // namespace lw
