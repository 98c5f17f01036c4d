// Frames as the host moves them: 16-bit pixels in the chosen layout, or 32-bit RGB888
// pixels (full colour), and the conversions to and from 8-bit RGB.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "lw/ddraw.h"

namespace lw::host {

struct Frame {
  int width = 0;
  int height = 0;
  std::vector<std::uint16_t> pixels;    // 16-bit layouts: width x height, row after row
  std::vector<std::uint32_t> pixels32;  // RGB888: the same, bytes red, green, blue, unused

  // The pixels of whichever depth the frame holds, for copies in and out of a surface.
  void* data() { return pixels32.empty() ? static_cast<void*>(pixels.data()) : pixels32.data(); }
  const void* data() const {
    return pixels32.empty() ? static_cast<const void*>(pixels.data()) : pixels32.data();
  }
  // Sized (and zeroed when new) for width x height pixels of the layout.
  void Resize(int w, int h, DisplayMode layout);
};

struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // 3 bytes a pixel
};

// 8-bit RGB to 16 bits keeps each channel's top bits.
std::uint16_t PackRgb(std::uint8_t r, std::uint8_t g, std::uint8_t b, DisplayMode layout);
// 16 bits to 8-bit RGB replicates each channel's top bits into its low ones.
void UnpackRgb(std::uint16_t p, DisplayMode layout, std::uint8_t* rgb);

// Runs of `count` 8-bit pixels, red first, `bytesPerPixel` 3 (RGB) or 4 (RGBA) bytes
// each, to 16 bits and back by the rules above. Unpacking to 4 bytes a pixel takes the
// fourth byte from the same place in `alphaFrom` (RGBA too), or writes 255 when it is
// null. The frei0r modules convert their RGBA frames through these.
void PackPixels(const std::uint8_t* src, int bytesPerPixel, std::uint16_t* dst, std::size_t count,
                DisplayMode layout);
void UnpackPixels(const std::uint16_t* src, std::uint8_t* dst, int bytesPerPixel,
                  std::size_t count, DisplayMode layout, const std::uint8_t* alphaFrom = nullptr);

// RGBA pixels out of a 32-bit (RGB888) surface: red, green and blue as they are, the
// fourth byte from the same place in `alphaFrom` (255 when it is null). The surface's
// bytes are already in RGBA order, so this is a copy that only replaces the fourth byte.
void CopyRgbxToRgba(const std::uint8_t* rgbx, std::uint8_t* rgba, std::size_t count,
                    const std::uint8_t* alphaFrom = nullptr);

// RGBA pixels into a 32-bit surface as they are; true when every alpha is 255 (most
// video), so that the way out need not read the input's alpha again.
bool CopyRgbaNotingOpacity(const std::uint8_t* rgba, std::uint8_t* rgbx, std::size_t count);

Frame ToFrame(const RgbImage& image, DisplayMode layout);
RgbImage ToRgb(const Frame& frame, DisplayMode layout);
// The same into an existing frame or image, which keeps its buffer when the size is
// unchanged: no allocation per frame.
void ToFrame(const RgbImage& image, DisplayMode layout, Frame& out);
void ToRgb(const Frame& frame, DisplayMode layout, RgbImage& out);
// Nearest-neighbour scaling to the given size.
RgbImage ScaleRgb(const RgbImage& image, int width, int height);

}  // namespace lw::host
