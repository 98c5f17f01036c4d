#include "mosaic.h"

#include <algorithm>

#include "effects/pixel/frame_scale.h"
#include "lw/plugin/surfaces.h"

namespace lw::effects {
namespace {

// The plug-in's only state: chosen by the keys, it survives release and re-creation.
std::int32_t gCellHeight = kMosaicInitialCellHeight;

std::int32_t mosaic_effect_out(Surface* surface) {
  plugin::LockedSurface locked(surface);
  if (!locked.ok()) return 0;
  plugin::WithPixels(locked, [&](auto* pixels) {
    MosaicPixels(pixels, locked.width(), locked.height(), gCellHeight);
  });
  return 1;
}

void mosaic_key(std::uint8_t key) {
  gCellHeight = MosaicCellHeightAfterKey(gCellHeight, key);
}

}  // namespace

template <typename Pixel>
void MosaicPixels(Pixel* pixels, int width, int height, int cellHeight) {
  if (cellHeight < 1 || width <= 0 || height <= 0) return;
  // Cells are 8 by cellHeight in 320x240 units; each covers the host pixels its edges
  // land on, so the cells of any frame tile it (some are empty on a frame below 320x240).
  const ScaledAxis across = AcrossScale(width), down = DownScale(height);
  const auto row = static_cast<std::size_t>(width);
  for (std::int64_t v = 0;; v += cellHeight) {
    const auto y = static_cast<int>(down.At(v));
    if (y >= height) break;
    const auto rows = static_cast<int>(std::min<std::int64_t>(down.At(v + cellHeight), height)) - y;
    if (rows <= 0) continue;
    Pixel* top = pixels + static_cast<std::size_t>(y) * row;
    // The cell row's first line: each cell's run becomes its first pixel. The runs never
    // overlap, so every cell colour is the value the frame arrived with.
    for (std::int64_t u = 0;; u += kMosaicCellWidth) {
      const auto x = static_cast<int>(across.At(u));
      if (x >= width) break;
      const auto end =
          static_cast<int>(std::min<std::int64_t>(across.At(u + kMosaicCellWidth), width));
      if (end > x) std::fill_n(top + x, end - x, top[x]);
    }
    // The remaining lines of the cell row repeat the first.
    for (int j = 1; j < rows; ++j) std::copy_n(top, row, top + static_cast<std::size_t>(j) * row);
  }
}

template void MosaicPixels(std::uint16_t*, int, int, int);
template void MosaicPixels(std::uint32_t*, int, int, int);

std::int32_t MosaicCellHeightAfterKey(std::int32_t cellHeight, std::uint8_t key) {
  if (key == plugin::kKeyUp && cellHeight <= kMosaicMaxDoublingHeight) return cellHeight * 2;
  if (key == plugin::kKeyDown && cellHeight >= 2) return cellHeight / 2;
  return cellHeight;
}

const plugin::PluginHooks kMosaicHooks{
    .effectOut = mosaic_effect_out,
    .keyTriggered = mosaic_key,
};

}  // namespace lw::effects
