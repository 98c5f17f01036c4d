// Locking and reading the host's surfaces: 16 bits a pixel in the host the plug-ins were
// made for, 32 bits a pixel (8 a channel) in modern hosts.
#pragma once
#include <cstdint>

#include "lw/ddraw.h"

namespace lw::plugin {

// The 32-bit layouts are named by their bytes in memory: Rgbx8888 has red in the lowest
// byte (the Linux layer's full colour mode), Bgrx8888 blue (a red mask of 0xFF0000, as
// Windows' DirectDraw gives); the fourth byte is unused.
enum class PixelLayout : std::int32_t { Rgb565 = 0, Rgb555 = 1, Rgbx8888 = 2, Bgrx8888 = 3 };

// At 32 bits a pixel the red mask chooses the byte order; at 16, RGB555 when the green
// mask is 0x3E0, RGB565 for every other mask.
constexpr PixelLayout DetectPixelLayout(const DDSURFACEDESC& desc) {
  const DDPIXELFORMAT& pf = desc.ddpfPixelFormat;
  if (pf.dwRGBBitCount == 32)
    return pf.dwRBitMask == 0x00FF0000 ? PixelLayout::Bgrx8888 : PixelLayout::Rgbx8888;
  return pf.dwGBitMask == kGreenMask555 ? PixelLayout::Rgb555 : PixelLayout::Rgb565;
}

constexpr bool IsFullColour(PixelLayout layout) {
  return layout == PixelLayout::Rgbx8888 || layout == PixelLayout::Bgrx8888;
}

// Black at either depth: at 32 bits with the fourth byte 0xFF, as every pixel made there.
template <typename Pixel>
inline constexpr Pixel kBlack = sizeof(Pixel) == 4 ? static_cast<Pixel>(kOpaque32) : Pixel{0};

// A zeroed description with the size tag, as every lock and creation passes it.
inline DDSURFACEDESC EmptySurfaceDesc() {
  DDSURFACEDESC desc{};
  desc.dwSize = kSurfaceDescSize;
  return desc;
}

// Holds a surface locked (whole surface, no waiting) for one scope. Pixel (x, y) is
// pixels()[y * width() + x] (pixels32() on a 32-bit surface): rows are taken to lie
// exactly one pixel's size apart, as the host's packed surfaces do; the pitch is not
// consulted.
class LockedSurface {
 public:
  explicit LockedSurface(Surface* surface) : surface_(surface), desc_(EmptySurfaceDesc()) {
    locked_ = surface_ != nullptr && Lock(surface_, nullptr, &desc_, 0, nullptr) == DD_OK;
  }
  ~LockedSurface() { UnlockNow(); }
  LockedSurface(const LockedSurface&) = delete;
  LockedSurface& operator=(const LockedSurface&) = delete;

  bool ok() const { return locked_; }
  std::uint16_t* pixels() const { return static_cast<std::uint16_t*>(desc_.lpSurface); }
  std::uint32_t* pixels32() const { return static_cast<std::uint32_t*>(desc_.lpSurface); }
  bool fullColour() const { return IsFullColour(layout()); }
  int width() const { return static_cast<int>(desc_.dwWidth); }
  int height() const { return static_cast<int>(desc_.dwHeight); }
  const DDSURFACEDESC& desc() const { return desc_; }
  PixelLayout layout() const { return DetectPixelLayout(desc_); }
  bool SameSizeAs(const LockedSurface& other) const {
    return width() == other.width() && height() == other.height();
  }
  // Unlocks now rather than at the end of the scope.
  void UnlockNow() {
    if (locked_) Unlock(surface_, nullptr);
    locked_ = false;
  }

 private:
  Surface* surface_;
  DDSURFACEDESC desc_;
  bool locked_ = false;
};

// Calls `work` with the surface's pixels typed by its depth (std::uint16_t* or
// std::uint32_t*): the pixel effects are written once, as templates on the pixel type.
template <typename Work>
decltype(auto) WithPixels(const LockedSurface& surface, Work&& work) {
  if (surface.fullColour()) return work(surface.pixels32());
  return work(surface.pixels());
}

}  // namespace lw::plugin
