#include "wrapped_slide.h"

#include <algorithm>

#include "effects/pixel/work_surface_frame.h"
#include "lw/clock.h"
#include "lw/plugin/host_objects.h"

namespace lw::effects {
namespace {

// Direction, span, position, clock origin and the offset of the next frame; they
// persist across ReleaseDll while the library stays loaded.
SlideMotion gMotion;

// target[i] = source[(i - by) mod n] for a run of n pixels: rotated toward its end.
template <typename Pixel>
void RotateRunInto(const Pixel* source, Pixel* target, std::size_t n, std::size_t by) {
  if (n == 0) return;
  by %= n;
  std::copy_n(source, n - by, target + by);
  std::copy_n(source + (n - by), by, target);
}

std::size_t RotationOf(std::int64_t offset, std::size_t n) {
  const auto size = static_cast<std::int64_t>(n);
  return static_cast<std::size_t>((offset % size + size) % size);
}

}  // namespace

template <typename Pixel>
void WrapRows(const Pixel* source, Pixel* target, int width, int height, std::int64_t offset) {
  if (width <= 0 || height <= 0) return;
  // Rows lie one after another, so rotating rows is rotating the frame by whole rows.
  const auto row = static_cast<std::size_t>(width);
  RotateRunInto(source, target, row * height, RotationOf(offset, height) * row);
}

template <typename Pixel>
void WrapColumns(const Pixel* source, Pixel* target, int width, int height, std::int64_t offset) {
  if (width <= 0 || height <= 0) return;
  const auto row = static_cast<std::size_t>(width);
  const std::size_t by = RotationOf(offset, row);
  for (int y = 0; y < height; ++y) RotateRunInto(source + y * row, target + y * row, row, by);
}

template void WrapRows(const std::uint16_t*, std::uint16_t*, int, int, std::int64_t);
template void WrapRows(const std::uint32_t*, std::uint32_t*, int, int, std::int64_t);
template void WrapColumns(const std::uint16_t*, std::uint16_t*, int, int, std::int64_t);
template void WrapColumns(const std::uint32_t*, std::uint32_t*, int, int, std::int64_t);

std::int32_t WrapScrollPosition(std::int32_t position, std::int32_t span) {
  if (position > span) position %= span;
  if (position < 0) position = CountedBackFromSpan(position, span);
  return position;
}

void AdvanceWrappedSlide(SlideMotion& m, const SlideAxis& axis, int extent) {
  // Constant speed: the position moves by the elapsed time alone.
  AdvanceMotion(
      m, axis, extent, [](std::int32_t elapsed) { return elapsed; }, WrapScrollPosition);
}

SlideMotion& TheWrappedSlideMotion() {
  return gMotion;
}

std::int32_t WrappedSlideCreate(const SlideAxis& axis) {
  // The motion is set up first, so it holds even when the surface cannot be made.
  SetUpSlideMotion(gMotion, axis);
  return plugin::CreateWorkSurface(plugin::HostRole::Pixel);
}

namespace {
// The deliverable that scrolls along the axis, as its size notice names it: the row of
// the axis's hooks.
const char* WrappedSlideDeliverable(const SlideAxis& axis) {
  const plugin::PluginIdentity& row = axis.axis == Axis::Vertical
                                          ? plugin::IdentityOf<kVWrappedSlideHooks>()
                                          : plugin::IdentityOf<kHWrappedSlideHooks>();
  return row.deliverable.data();
}
}  // namespace

std::int32_t WrappedSlideEffectOut(const SlideAxis& axis, Surface* surface) {
  return RunWorkSurfaceFrame(surface, WrappedSlideDeliverable(axis),
                             [&](plugin::LockedSurface& host, plugin::LockedSurface& work) {
                               const int width = host.width(), height = host.height();
                               // The offset is in 320x240 units; the frame rotates by it scaled to
                               // its extent.
                               const std::int64_t by =
                                   SlideScale(axis, width, height).At(gMotion.offset);
                               plugin::WithPixels(host, [&](auto* pixels) {
                                 const auto target = static_cast<decltype(pixels)>(
                                     work.desc().lpSurface);
                                 if (axis.axis == Axis::Vertical)
                                   WrapRows(pixels, target, width, height, by);
                                 else
                                   WrapColumns(pixels, target, width, height, by);
                               });
                               AdvanceWrappedSlide(gMotion, axis, BaseSlideExtent(axis));
                             });
}

void WrappedSlideKey(std::uint8_t key) {
  SteerSlideMotion(gMotion, key);
}

void WrappedSlidePlay() {
  // Without a WorkSurface the host broke the calling order: change nothing.
  if (plugin::WorkSurface() == nullptr) return;
  RestartSlideMotion(gMotion, timeGetTime());
  plugin::ClearWorkSurface();
}

// Each deliverable scrolls along its own axis.
const plugin::PluginHooks kVWrappedSlideHooks = WrappedSlideHooks<kVerticalAxis>();
const plugin::PluginHooks kHWrappedSlideHooks = WrappedSlideHooks<kHorizontalAxis>();

}  // namespace lw::effects
