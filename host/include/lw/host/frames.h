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

// Runs of `count` pixels between 8-bit RGB (3 bytes a pixel) and 16 bits, with the
// rules of PackRgb and UnpackRgb. Plain loops the compiler vectorises: a 320 by 240
// frame takes a few microseconds.
void PackRgbRow(const std::uint8_t* rgb, std::uint16_t* out, std::size_t count, DisplayMode layout);
void UnpackRgbRow(const std::uint16_t* pixels, std::uint8_t* rgb, std::size_t count, DisplayMode layout);

Frame ToFrame(const RgbImage& image, DisplayMode layout);
RgbImage ToRgb(const Frame& frame, DisplayMode layout);
// The same into an existing frame or image, which keeps its buffer when the size is
// unchanged: no allocation per frame.
void ToFrame(const RgbImage& image, DisplayMode layout, Frame& out);
void ToRgb(const Frame& frame, DisplayMode layout, RgbImage& out);
// Nearest-neighbour scaling to the given size.
RgbImage ScaleRgb(const RgbImage& image, int width, int height);

}  // namespace lw::host
