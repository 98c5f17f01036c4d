// Comparing pictures drawn at different sizes: a frame area-averaged onto a smaller grid
// (each source pixel counted in the box its centre falls in), and the PSNR of two such
// averages in 8-bit RGB.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "gl_frames.h"

namespace lw::test {

// 8-bit RGB planes, interleaved, of `frame` (width x height) averaged onto a toWidth x
// toHeight grid.
inline std::vector<double> AreaAverage(const Frame& frame, int width, int height, int toWidth,
                                       int toHeight, DisplayMode layout = DisplayMode::Rgb565) {
  std::vector<double> sum(static_cast<std::size_t>(toWidth) * toHeight * 3, 0.0);
  std::vector<int> count(static_cast<std::size_t>(toWidth) * toHeight, 0);
  for (int y = 0; y < height; ++y) {
    const auto by = static_cast<int>((2LL * y + 1) * toHeight / (2LL * height));
    for (int x = 0; x < width; ++x) {
      const auto bx = static_cast<int>((2LL * x + 1) * toWidth / (2LL * width));
      const Rgb p = ToRgb(frame[static_cast<std::size_t>(y) * width + x], layout);
      const std::size_t box = static_cast<std::size_t>(by) * toWidth + bx;
      sum[box * 3] += p.r;
      sum[box * 3 + 1] += p.g;
      sum[box * 3 + 2] += p.b;
      ++count[box];
    }
  }
  for (std::size_t i = 0; i < count.size(); ++i)
    for (int c = 0; c < 3; ++c) sum[i * 3 + c] /= std::max(1, count[i]);
  return sum;
}

// 99 for equal pictures.
inline double Psnr(const std::vector<double>& a, const std::vector<double>& b) {
  double squares = 0;
  for (std::size_t i = 0; i < a.size(); ++i) squares += (a[i] - b[i]) * (a[i] - b[i]);
  const double mse = squares / static_cast<double>(a.size());
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace lw::test
