#include "interlaced_composition.h"

#include <algorithm>
#include <type_traits>

#include "effects/pixel/frame_scale.h"
#include "lw/plugin/surfaces.h"

namespace lw::effects {
namespace {

// No state: each call stands on its own.

std::int32_t interlaced_composition_out(Surface* first, Surface* second) {
  plugin::LockedSurface target(first);
  if (!target.ok()) return 0;
  plugin::LockedSurface source(second);
  // A second source that cannot be locked, or of another size or depth, leaves the first
  // as it is.
  if (source.ok() && source.SameSizeAs(target) && source.fullColour() == target.fullColour())
    plugin::WithPixels(target, [&](auto* pixels) {
      using Pixel = std::remove_pointer_t<decltype(pixels)>;
      InterlaceRows(pixels, static_cast<const Pixel*>(source.desc().lpSurface), target.width(),
                    target.height());
    });
  return 1;  // the second surface is unlocked first, then the first
}

}  // namespace

template <typename Pixel>
void InterlaceRows(Pixel* target, const Pixel* source, int width, int height) {
  if (width <= 0 || height <= 0) return;
  // The 320x240 picture's 60 groups of four rows, each landing on the host rows its
  // edges give (frame_scale.h): the groups cover the frame whatever its height.
  const ScaledAxis down = DownScale(height);
  const auto row = static_cast<std::size_t>(width);
  for (int v = 0; v + kInterlaceGroupRows <= kBaseHeight; v += kInterlaceGroupRows) {
    const auto first = static_cast<std::size_t>(down.At(v));
    const auto end = static_cast<std::size_t>(down.At(v + kInterlaceBandRows));
    std::copy_n(source + first * row, (end - first) * row, target + first * row);
  }
}

template void InterlaceRows(std::uint16_t*, const std::uint16_t*, int, int);
template void InterlaceRows(std::uint32_t*, const std::uint32_t*, int, int);

const plugin::PluginHooks kInterlacedCompositionHooks{
    .compositionOut = interlaced_composition_out,
};

}  // namespace lw::effects
