// What the slides and the wrapped slides share: the axis a plug-in moves the picture
// along (data, bound by each plug-in folder), and the motion state that CeateDll, the
// arrow keys and play act on. How the position advances and wraps is each effect's own.
#pragma once
#include <algorithm>
#include <cstdint>

#include "effects/pixel/frame_scale.h"
#include "lw/clock.h"
#include "lw/plugin/entry_points.h"

namespace lw::effects {

enum class Axis { Vertical, Horizontal };

struct SlideAxis {
  Axis axis;
  std::int32_t initialDirection;  // what CeateDll sets
  // How the position moves while direction is 1 (after the up key): -1 decreases it
  // (the vertical picture moves up), +1 increases it (the horizontal one moves right).
  // Direction 0 moves it the other way.
  std::int32_t upSign;
};

inline constexpr SlideAxis kVerticalAxis{Axis::Vertical, 1, -1};
inline constexpr SlideAxis kHorizontalAxis{Axis::Horizontal, 0, +1};

// Milliseconds in the position cycle (half of it for the slides).
constexpr std::int32_t kSlideSpan = 1000;

// One per loaded library; everything zero at load. The state survives ReleaseDll.
struct SlideMotion {
  std::int32_t direction = 0;  // 1 after the up key, 0 after the down key
  std::int32_t span = 0;       // 0 until CeateDll: such a motion stands still
  std::int32_t position = 0;
  std::uint32_t lastTime = 0;  // clock reading at the end of the previous frame
  std::int32_t offset = 0;     // pixels the next frame moves the picture by
};

// The length of the picture along the axis.
constexpr int SlideExtent(const SlideAxis& axis, int width, int height) {
  return axis.axis == Axis::Vertical ? height : width;
}

// The motion is kept in 320x240 units whatever the frame's size: its offsets run over
// the 320x240 picture's extent, and its speed-up term grows with them.
constexpr int BaseSlideExtent(const SlideAxis& axis) {
  return SlideExtent(axis, kBaseWidth, kBaseHeight);
}

// How the motion's offsets land on a width x height frame along the axis (frame_scale.h):
// the frame's pixels shifted by At(offset).
constexpr ScaledAxis SlideScale(const SlideAxis& axis, int width, int height) {
  return axis.axis == Axis::Vertical ? DownScale(height) : AcrossScale(width);
}

// CeateDll: a fresh offset, the plug-in's direction and the span; the position and the
// clock origin are left as they are.
constexpr void SetUpSlideMotion(SlideMotion& m, const SlideAxis& axis) {
  m.offset = 0;
  m.span = kSlideSpan;
  m.direction = axis.initialDirection;
}

// StreamOutPlay: the motion restarts from the unshifted picture, timed from `now`.
constexpr void RestartSlideMotion(SlideMotion& m, std::uint32_t now) {
  m.offset = 0;
  m.position = 0;
  m.lastTime = now;
}

// Up sets direction 1, down direction 0; any other key changes nothing.
constexpr void SteerSlideMotion(SlideMotion& m, std::uint8_t key) {
  if (key == plugin::kKeyUp) m.direction = 1;
  if (key == plugin::kKeyDown) m.direction = 0;
}

// The motion's arithmetic is 32-bit and wraps modulo 2^32, as the clock does: after a
// gap of 2^31 ms or more the elapsed time comes out negative and the moved position
// wraps before the wrap rules bring it back into range. Done on unsigned values and
// converted back, so no step overflows a signed type.
constexpr std::int32_t WrappingAdd(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
constexpr std::int32_t WrappingSub(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

// span - ((-position) remainder span) for a negative position: where a position that ran
// past the low end comes back in, counted down from span. The magnitude is taken as an
// unsigned number, so the most negative position counts as 2^31.
constexpr std::int32_t CountedBackFromSpan(std::int32_t negative, std::int32_t span) {
  const std::uint32_t magnitude = 0u - static_cast<std::uint32_t>(negative);
  return span - static_cast<std::int32_t>(magnitude % static_cast<std::uint32_t>(span));
}

// The position moved by `step` milliseconds in the sense the direction gives.
constexpr std::int32_t MovedPosition(const SlideMotion& m, const SlideAxis& axis,
                                     std::int32_t step) {
  const bool increases = (m.direction == 1) == (axis.upSign > 0);
  return increases ? WrappingAdd(m.position, step) : WrappingSub(m.position, step);
}

// Milliseconds since `last` on the wrapping 32-bit clock, as the signed 32-bit count
// the motion works with.
constexpr std::int32_t ElapsedSince(std::uint32_t last, std::uint32_t now) {
  return static_cast<std::int32_t>(now - last);
}

// (extent - 1) x position / span, truncated toward zero. The wrapped position lies within
// span of 0, so the 64-bit product is exact and the offset stays inside the picture
// whatever its extent. A surface with no pixels along the axis gets offset 0.
constexpr std::int32_t OffsetAt(std::int32_t position, std::int32_t span, int extent) {
  const std::int64_t reach = std::max(extent - 1, 0);
  return static_cast<std::int32_t>(reach * position / span);
}

// After a frame: moves the position by step(elapsed milliseconds) in the sense of the
// direction, brings it back into range with wrap(position, span), computes the offset of
// the next frame, and stamps lastTime with a fresh clock reading taken after the
// arithmetic. A motion without a span (CeateDll never ran) stands still.
template <typename Step, typename Wrap>
void AdvanceMotion(SlideMotion& m, const SlideAxis& axis, int extent, Step step, Wrap wrap) {
  if (m.span <= 0) return;
  const std::int32_t elapsed = ElapsedSince(m.lastTime, timeGetTime());
  m.position = wrap(MovedPosition(m, axis, step(elapsed)), m.span);
  m.offset = OffsetAt(m.position, m.span, extent);
  m.lastTime = timeGetTime();
}

}  // namespace lw::effects
