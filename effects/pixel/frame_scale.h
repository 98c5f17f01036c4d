// The pixel effects keep their geometry in the 320x240 units of the host they were made
// for (cell sizes, bands, offsets) and draw it on a frame of any size, so that the
// picture at every moment is the 320x240 picture of that moment enlarged.
//
// One rounding rule for every effect: a 320x240 coordinate u lands on host pixel
// ceil(u x extent / base - 1/2) (base 320 across, 240 down), the first host pixel whose
// centre lies at or past u: where a nearest-neighbour enlargement of the 320x240 picture
// starts pixel u. A span of the 320x240 picture [u, u + n) covers the host pixels
// [At(u), At(u + n)), so spans that tile the 320x240 picture tile any frame with no gap
// or overlap, odd sizes (321x241) included, the pixels left over spread evenly; a shift
// by d (negative too) is At(d), and At(base + d) = extent + At(d), so the band a shift
// uncovers ends exactly where the enlarged picture has its edge. At 320x240 every
// coordinate lands on itself: the bytes are those of the 320x240 effect.
#pragma once
#include <cstdint>

namespace lw::effects {

constexpr int kBaseWidth = 320;
constexpr int kBaseHeight = 240;

// One axis of a frame: `extent` host pixels standing for `base` units of the 320x240
// picture.
struct ScaledAxis {
  std::int64_t extent;
  std::int64_t base;

  // ceil(u x extent / base - 1/2), as floor((2 u extent + base - 1) / (2 base)) in
  // integers; exact for any 32-bit u and any extent up to 2^28.
  constexpr std::int64_t At(std::int64_t u) const {
    const std::int64_t numerator = 2 * u * extent + base - 1, denominator = 2 * base;
    std::int64_t q = numerator / denominator;
    if (numerator % denominator != 0 && numerator < 0) --q;
    return q;
  }
};

constexpr ScaledAxis AcrossScale(int width) {
  return {width, kBaseWidth};
}
constexpr ScaledAxis DownScale(int height) {
  return {height, kBaseHeight};
}

}  // namespace lw::effects
