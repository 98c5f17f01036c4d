#include "slide.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "lw/clock.h"
#include "lw/plugin/surfaces.h"

namespace lw::effects {
namespace {

// Direction, span, position, clock origin and the offset of the next frame; they
// persist across ReleaseDll while the library stays loaded.
SlideMotion gMotion;

// Moves a run of n pixels by `by` places in place (toward its end when positive) and
// fills the places left behind with 0. memmove reads every source pixel before it is
// overwritten, as the row-by-row copy in the direction of motion would.
template <typename Pixel>
void ShiftRun(Pixel* run, std::size_t n, std::int64_t by) {
  if (n == 0) return;
  const std::size_t distance = static_cast<std::size_t>(
      std::min<std::uint64_t>(static_cast<std::uint64_t>(by < 0 ? -by : by), n));
  const std::size_t kept = n - distance;
  if (by >= 0) {
    std::memmove(run + distance, run, kept * sizeof *run);
    std::fill_n(run, distance, plugin::kBlack<Pixel>);
  } else {
    std::memmove(run, run + distance, kept * sizeof *run);
    std::fill_n(run + kept, distance, plugin::kBlack<Pixel>);
  }
}

}  // namespace

template <typename Pixel>
void ShiftRows(Pixel* pixels, int width, int height, std::int64_t offset) {
  if (width <= 0 || height <= 0) return;
  // Whole rows lie one after another, so moving rows is moving the frame's pixels by
  // whole rows.
  ShiftRun(pixels, static_cast<std::size_t>(width) * height,
           std::clamp<std::int64_t>(offset, -height, height) * width);
}

template <typename Pixel>
void ShiftColumns(Pixel* pixels, int width, int height, std::int64_t offset) {
  if (width <= 0 || height <= 0) return;
  for (int y = 0; y < height; ++y)
    ShiftRun(pixels + static_cast<std::size_t>(y) * width, static_cast<std::size_t>(width),
             std::clamp<std::int64_t>(offset, -width, width));
}

template void ShiftRows(std::uint16_t*, int, int, std::int64_t);
template void ShiftRows(std::uint32_t*, int, int, std::int64_t);
template void ShiftColumns(std::uint16_t*, int, int, std::int64_t);
template void ShiftColumns(std::uint32_t*, int, int, std::int64_t);

std::int32_t WrapSlidePosition(std::int32_t position, std::int32_t span) {
  if (position > span) position = position % span - span;
  if (position < -span) position = CountedBackFromSpan(position, span);
  return position;
}

void AdvanceSlide(SlideMotion& m, const SlideAxis& axis, int extent) {
  // The further the picture is displaced, the faster it moves: the step adds the square
  // of the offset just applied, in the same wrapping 32-bit arithmetic.
  const std::int32_t applied = m.offset;
  const auto square = static_cast<std::int32_t>(static_cast<std::uint32_t>(applied) *
                                                static_cast<std::uint32_t>(applied));
  const std::int32_t speedUp = square / kSlideSpeedUpDivisor;
  AdvanceMotion(
      m, axis, extent, [speedUp](std::int32_t elapsed) { return WrappingAdd(elapsed, speedUp); },
      WrapSlidePosition);
}

SlideMotion& TheSlideMotion() {
  return gMotion;
}

std::int32_t SlideCreate(const SlideAxis& axis) {
  SetUpSlideMotion(gMotion, axis);
  return 1;
}

std::int32_t SlideEffectOut(const SlideAxis& axis, Surface* surface) {
  plugin::LockedSurface locked(surface);
  if (!locked.ok()) return 0;
  const int width = locked.width(), height = locked.height();
  // The offset is in 320x240 units; the frame's pixels move by it scaled to their extent.
  const std::int64_t by = SlideScale(axis, width, height).At(gMotion.offset);
  plugin::WithPixels(locked, [&](auto* pixels) {
    if (axis.axis == Axis::Vertical)
      ShiftRows(pixels, width, height, by);
    else
      ShiftColumns(pixels, width, height, by);
  });
  AdvanceSlide(gMotion, axis, BaseSlideExtent(axis));
  return 1;
}

void SlideKey(std::uint8_t key) {
  SteerSlideMotion(gMotion, key);
}

void SlidePlay() {
  RestartSlideMotion(gMotion, timeGetTime());
}

// Each deliverable slides the picture along its own axis.
const plugin::PluginHooks kVSlideHooks = SlideHooks<kVerticalAxis>();
const plugin::PluginHooks kHSlideHooks = SlideHooks<kHorizontalAxis>();

}  // namespace lw::effects
