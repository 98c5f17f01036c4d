// Mosaic: pixelates the frame in place into cells 8 pixels wide and cellHeight rows
// tall on the 320x240 picture (scaled with the frame), each taking the colour of its top-left
// pixel; up and down double and halve the cell height.
#pragma once
#include <cstdint>

#include "lw/plugin/effect_hooks.h"

namespace lw::effects {

constexpr int kMosaicCellWidth = 8;
constexpr std::int32_t kMosaicInitialCellHeight = 8;
constexpr std::int32_t kMosaicMaxDoublingHeight = 240;  // above this, up does nothing

// pixels holds height rows of width pixels without gaps, 16 or 32 bits each (Pixel is
// std::uint16_t or std::uint32_t: one source for both depths). Cells are kMosaicCellWidth
// by cellHeight in 320x240 units, drawn at the frame's size (frame_scale.h): at 320x240
// 8 by cellHeight pixels, at 1920x1080 48 by 4.5 x cellHeight.
template <typename Pixel>
void MosaicPixels(Pixel* pixels, int width, int height, int cellHeight);
// The cell height after a key: up doubles up to 256, down halves down to 1.
std::int32_t MosaicCellHeightAfterKey(std::int32_t cellHeight, std::uint8_t key);

}  // namespace lw::effects
