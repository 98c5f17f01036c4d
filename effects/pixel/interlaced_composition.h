// Interlaced composition: the second source written into the first in horizontal bands,
// two rows of the second, then two rows of the first's own, starting at row 0.
#pragma once
#include <cstdint>

#include "lw/plugin/effect_hooks.h"

namespace lw::effects {

constexpr int kInterlaceGroupRows = 4;  // a band of the second source, then the first's
constexpr int kInterlaceBandRows = 2;

// Both height rows of width pixels without gaps. In 320x240 units, rows 4k and 4k + 1 of
// `target` become those of `source` for each of the 60 groups of four rows, and rows
// 4k + 2 and 4k + 3 are left alone; drawn at the frame's height (frame_scale.h), a group
// is 4 x height / 240 rows, 2 x height / 240 of them from `source`. `source` is only read.
// Pixel is std::uint16_t or std::uint32_t (one source for both depths).
template <typename Pixel>
void InterlaceRows(Pixel* target, const Pixel* source, int width, int height);

}  // namespace lw::effects
