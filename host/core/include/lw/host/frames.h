// Frames as the host moves them: 16-bit pixels in the chosen layout, and the
// conversions to and from 8-bit RGB.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "lw/ddraw.h"

namespace lw::host {

struct Frame {
  int width = 0;
  int height = 0;
  std::vector<std::uint16_t> pixels;  // width x height, row after row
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

Frame ToFrame(const RgbImage& image, DisplayMode layout);
RgbImage ToRgb(const Frame& frame, DisplayMode layout);
// The same into an existing frame or image, which keeps its buffer when the size is
// unchanged: no allocation per frame.
void ToFrame(const RgbImage& image, DisplayMode layout, Frame& out);
void ToRgb(const Frame& frame, DisplayMode layout, RgbImage& out);
// Nearest-neighbour scaling to the given size.
RgbImage ScaleRgb(const RgbImage& image, int width, int height);

}  // namespace lw::host
