// Small helpers the pixel-effect tests share: frames of distinct values, buffers with a
// guard zone behind the pixels, the slides' pictures formed pixel by pixel from the rule,
// and the host's clock sequence around one frame.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

#include "effects/pixel/slide_motion.h"
#include "harness.h"
#include "lw/clock.h"

namespace lw::test {

// Pixels 1, 2, 3, ... (wrapping at 16 bits) plus `seed`: every pixel of a small frame
// differs from its neighbours, and none is 0, the black the slides fill with.
inline std::vector<std::uint16_t> CountingFrame(int width, int height, std::uint16_t seed = 0) {
  std::vector<std::uint16_t> f(static_cast<std::size_t>(width) * height);
  for (std::size_t i = 0; i < f.size(); ++i)
    f[i] = static_cast<std::uint16_t>(1 + (i + seed) % 0xFFFE);
  return f;
}

// Where a coordinate u of the 320x240 picture lands on an axis of `extent` host pixels
// standing for `base` units: the first host pixel whose centre, x + 1/2, lies at or past
// u x extent / base (negative u too).
inline long long LandsOn(long long u, int extent, int base) {
  const long long a = 2 * u * extent - base, b = 2LL * base;  // x >= a / b, rounded up
  return a >= 0 ? (a + b - 1) / b : -((-a) / b);
}

// A frame's pixels followed by a guard zone that the code under test must not touch.
class GuardedFrame {
 public:
  static constexpr std::uint16_t kGuard = 0xBEEF;
  static constexpr std::size_t kGuardSize = 32;

  explicit GuardedFrame(const std::vector<std::uint16_t>& pixels)
      : size_(pixels.size()), buffer_(pixels) {
    buffer_.resize(size_ + kGuardSize, kGuard);
  }
  std::uint16_t* data() { return buffer_.data(); }
  std::vector<std::uint16_t> pixels() const {
    return {buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(size_)};
  }
  bool GuardIntact() const {
    for (std::size_t i = size_; i < buffer_.size(); ++i)
      if (buffer_[i] != kGuard) return false;
    return true;
  }

 private:
  std::size_t size_;
  std::vector<std::uint16_t> buffer_;
};

// The picture moved by `offset` pixels down (right) along the axis, formed pixel by
// pixel: each pixel is the one `offset` places back, or black where that lies outside.
inline std::vector<std::uint16_t> Shifted(const std::vector<std::uint16_t>& in, int w, int h,
                                          effects::Axis axis, int offset) {
  std::vector<std::uint16_t> out(in.size(), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int sx = axis == effects::Axis::Horizontal ? x - offset : x;
      const int sy = axis == effects::Axis::Vertical ? y - offset : y;
      if (sx >= 0 && sx < w && sy >= 0 && sy < h) out[y * w + x] = in[sy * w + sx];
    }
  return out;
}

// The picture rotated by `offset` pixels down (right): each pixel is the one `offset`
// places back, counted modulo the extent.
inline std::vector<std::uint16_t> Rotated(const std::vector<std::uint16_t>& in, int w, int h,
                                          effects::Axis axis, int offset) {
  std::vector<std::uint16_t> out(in.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int sx = axis == effects::Axis::Horizontal ? ((x - offset) % w + w) % w : x;
      const int sy = axis == effects::Axis::Vertical ? ((y - offset) % h + h) % h : y;
      out[y * w + x] = in[sy * w + sx];
    }
  return out;
}

// The host's timeline of fxhost render: play and keys of frame i at FrameTime(i), the
// frame itself at FrameTime(i + 1), from a clock start t0.
inline void ClockBeforeFrame(int frame, double fps,
                             std::uint32_t start = host::kVirtualClockStart) {
  SetVirtualClock(host::FrameTime(frame, fps, start));
}
inline void ClockAtFrame(int frame, double fps, std::uint32_t start = host::kVirtualClockStart) {
  SetVirtualClock(host::FrameTime(frame + 1, fps, start));
}

// A key pressed before a frame, in a table of motion cases.
struct KeyAt {
  int frame;
  std::uint8_t key;
};

// A picture moved by `offset` pixels along an axis, on a width x height frame.
struct MoveCase {
  effects::Axis axis;
  int width, height, offset;
};
inline std::string MoveCaseName(const ::testing::TestParamInfo<MoveCase>& info) {
  const MoveCase& c = info.param;
  return std::string(c.axis == effects::Axis::Vertical ? "rows_" : "columns_") +
         std::to_string(c.width) + "x" + std::to_string(c.height) + "_by_" +
         (c.offset < 0 ? "minus" : "") + std::to_string(std::abs(c.offset));
}

// The offsets a motion applies in its first frames, with keys, at a frame rate: after a
// play before frame 0 unless `play` is false (the motion then starts as the library was
// loaded), on a clock started at `start`, with ReleaseDll and CeateDll again before frame
// `recreateAt` when that is not -1.
struct MotionCase {
  const char* name;
  const effects::SlideAxis* axis;
  double fps;
  std::vector<KeyAt> keys;
  std::vector<std::int32_t> offsets;
  std::uint32_t start = host::kVirtualClockStart;
  bool play = true;
  int recreateAt = -1;
};
inline std::string MotionCaseName(const ::testing::TestParamInfo<MotionCase>& info) {
  return info.param.name;
}

// The offsets a case's motion applies, driven as fxhost drives a plug-in: loaded (all
// zero), CeateDll at the clock's start, then before each frame the play and keys, and
// `advance(motion, axis, extent)` after it, on 320x240 frames.
template <typename Advance>
std::vector<std::int32_t> AppliedOffsets(const MotionCase& c, Advance advance) {
  const int extent = effects::SlideExtent(*c.axis, 320, 240);
  effects::SlideMotion m;
  SetVirtualClock(c.start);
  effects::SetUpSlideMotion(m, *c.axis);
  std::vector<std::int32_t> applied;
  for (int i = 0; i < static_cast<int>(c.offsets.size()); ++i) {
    ClockBeforeFrame(i, c.fps, c.start);
    // ReleaseDll leaves the motion alone; CeateDll sets it up again.
    if (i == c.recreateAt) effects::SetUpSlideMotion(m, *c.axis);
    if (i == 0 && c.play) effects::RestartSlideMotion(m, timeGetTime());
    for (const KeyAt& k : c.keys)
      if (k.frame == i) effects::SteerSlideMotion(m, k.key);
    ClockAtFrame(i, c.fps, c.start);
    applied.push_back(m.offset);
    advance(m, *c.axis, extent);
  }
  return applied;
}

}  // namespace lw::test
