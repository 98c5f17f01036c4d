// Feedback: the previous output kept in the WorkSurface, and each incoming frame blended
// into it channel by channel, each channel weighted by its own brightness: bright input
// replaces the trail, dark input lets it show through, black input fades it one step a
// frame. Play clears the trail.
//
// Two depths, one look. On 16-bit surfaces each 5-bit channel follows the rule below
// (BlendChannel). On 32-bit surfaces each 8-bit channel follows the same rule measured in
// 5-bit steps (BlendChannel8): the channels keep their 8 bits, and black input takes the
// trail down by one 5-bit step (255/31 levels) a frame, so a trail takes as many frames
// to fade to black as at 16 bits.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "lw/plugin/effect_hooks.h"
#include "lw/plugin/surfaces.h"

namespace lw::effects {

// Where a layout keeps its 5-bit red and green fields (blue is always at bit 0). RGB565
// green is read as its upper five bits and written back with its lowest bit 0.
struct FeedbackFields {
  int redShift;
  int greenShift;
};
constexpr FeedbackFields FeedbackFieldsOf(plugin::PixelLayout layout) {
  return layout == plugin::PixelLayout::Rgb555 ? FeedbackFields{10, 5} : FeedbackFields{11, 6};
}

// One channel: (s x s + f x (31 - s)) / 32, rounded down; s the incoming, f the
// previous value, both 0..31. The result is at most 30.
constexpr std::uint16_t BlendChannel(std::uint16_t s, std::uint16_t f) {
  return static_cast<std::uint16_t>((s * s + f * (31 - s)) >> 5);
}

// One pixel: the three blended channels at their places, every other bit 0.
constexpr std::uint16_t BlendFeedbackPixel(std::uint16_t source, std::uint16_t previous,
                                           plugin::PixelLayout layout) {
  const FeedbackFields f = FeedbackFieldsOf(layout);
  auto field = [](std::uint16_t p, int shift) {
    return static_cast<std::uint16_t>((p >> shift) & 31);
  };
  return static_cast<std::uint16_t>(
      BlendChannel(field(source, f.redShift), field(previous, f.redShift)) << f.redShift |
      BlendChannel(field(source, f.greenShift), field(previous, f.greenShift)) << f.greenShift |
      BlendChannel(field(source, 0), field(previous, 0)));
}

// One 8-bit channel: the 16-bit rule on values measured in 5-bit steps (s = S x 31 / 255,
// f = F x 31 / 255), (s x s + f x (31 - s)) / 32, less the rounding loss the 5-bit rule
// makes on black input ((32 - f) / 32 of a step, weighted by (31 - s) / 31), back in 8-bit
// units and rounded to the nearest level, never below 0. In 8-bit units that is
//   31 S^2 / 8160 + F (255 - S) / 255 - (255 - S) / 31 + 1/2, rounded down,
// worked out in 16-bit fixed point (the three fractions as 249, 257 and 2114 / 65536):
//   max(0, (249 S^2 + 257 F (255 - S) - 2114 (255 - S) + 32768) >> 16).
// Black input: F - 255/31 each frame, rounded; white input over anything: 247, the 5-bit
// rule's 30 widened. The result is at most 247.
constexpr std::uint8_t BlendChannel8(std::uint32_t s, std::uint32_t f) {
  const std::int32_t weight = 255 - static_cast<std::int32_t>(s);
  const std::int32_t n = 249 * static_cast<std::int32_t>(s * s) +
                         weight * (257 * static_cast<std::int32_t>(f) - 2114) + 32768;
  return n <= 0 ? 0 : static_cast<std::uint8_t>(n >> 16);
}

// One 32-bit pixel: the three blended channels in the low three bytes, the fourth 0xFF.
// Either byte order (red or blue first) gives the same, as every channel has one rule.
std::uint32_t BlendFeedbackPixel32(std::uint32_t source, std::uint32_t previous);

// Blends `count` pixels of `source` into `work`. Every kernel gives the same result: the
// portable one a pixel at a time, the others 8, 16 or 32 pixels at a time in 16-bit
// lanes (SSE2, AVX2, AVX-512BW on x86-64).
using FeedbackBlendKernel = void (*)(const std::uint16_t* source, std::uint16_t* work,
                                     std::size_t count, plugin::PixelLayout layout);
struct FeedbackKernel {
  const char* name;
  FeedbackBlendKernel blend;
};
void BlendFeedbackPortable(const std::uint16_t* source, std::uint16_t* work, std::size_t count,
                           plugin::PixelLayout layout);
// The kernels this processor runs, the portable one first and the fastest last.
std::span<const FeedbackKernel> FeedbackKernels();

// The blend of a whole width x height frame, every pixel, with the fastest kernel. The
// rule is the pixel's alone, so the frame's size changes nothing in the look: the work
// surface has the host frame's size and the trail is kept at full resolution.
void BlendFeedback(const std::uint16_t* source, std::uint16_t* work, int width, int height,
                   plugin::PixelLayout layout);
// The same on 32-bit pixels (any 32-bit layout), with the fastest of the 32-bit kernels:
// the portable one looks each channel up in a table of BlendChannel8; the AVX2 one works
// out the rule for 8 pixels at a time in 32-bit lanes.
void BlendFeedback(const std::uint32_t* source, std::uint32_t* work, int width, int height);
using FeedbackBlendKernel32 = void (*)(const std::uint32_t* source, std::uint32_t* work,
                                       std::size_t count);
struct FeedbackKernel32 {
  const char* name;
  FeedbackBlendKernel32 blend;
};
// The 32-bit kernels this processor runs, the portable one first and the fastest last.
std::span<const FeedbackKernel32> FeedbackKernels32();

}  // namespace lw::effects
