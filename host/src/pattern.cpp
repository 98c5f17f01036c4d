// The built-in animated test patterns. Variant 0: colour bars over a grey ramp with a
// red corner marker (top left, to show orientation) and a white block that travels
// across; variant 1: a checkerboard crossed by moving diagonal stripes; variant 2 (the
// test scene): a moving, detailed picture for showing what the effects do: a drifting
// colour gradient, a band of fine checks and rings, a turning wheel of spokes and
// bright balls on looping paths.
#include <algorithm>
#include <cmath>
#include <vector>

#include "lw/host/io.h"

namespace lw::host {
namespace {

void Put(RgbImage& img, int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  std::uint8_t* p = &img.rgb[(static_cast<std::size_t>(y) * img.width + x) * 3];
  p[0] = r;
  p[1] = g;
  p[2] = b;
}

constexpr std::uint8_t kBars[8][3] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235},
                                      {16, 235, 16},   {235, 16, 235}, {235, 16, 16},
                                      {16, 16, 235},   {16, 16, 16}};

void BarsPattern(RgbImage& img, double seconds) {
  const int w = img.width, h = img.height;
  const int barsBottom = h * 2 / 3;
  const int rampBottom = h * 5 / 6;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (y < barsBottom) {
        const auto* c = kBars[std::min(7, x * 8 / std::max(1, w))];
        Put(img, x, y, c[0], c[1], c[2]);
      } else if (y < rampBottom) {
        auto v = static_cast<std::uint8_t>(255 * x / std::max(1, w - 1));
        Put(img, x, y, v, v, v);
      } else {
        Put(img, x, y, 24, 24, 96);
      }
    }
  // Corner marker: a red triangle in the top-left corner.
  const int marker = std::max(2, std::min(w, h) / 6);
  for (int y = 0; y < std::min(marker, h); ++y)
    for (int x = 0; x < std::min(marker - y, w); ++x) Put(img, x, y, 255, 32, 32);
  // A white block travelling left to right once every four seconds.
  const int block = std::max(2, h / 8);
  const double along = std::fmod(seconds / 4.0, 1.0);
  const int bx = static_cast<int>(along * std::max(1, w - block));
  const int by = rampBottom + (h - rampBottom - std::min(block, h - rampBottom)) / 2;
  for (int y = by; y < std::min(h, by + block); ++y)
    for (int x = bx; x < std::min(w, bx + block); ++x) Put(img, x, y, 255, 255, 255);
}

void StripesPattern(RgbImage& img, double seconds) {
  const int cell = std::max(2, img.height / 8);
  const int shift = static_cast<int>(seconds * 40.0);
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      const bool check = ((x / cell) + (y / cell)) % 2 == 0;
      const bool stripe = ((x + y + shift) / (cell / 2 + 1)) % 4 == 0;
      if (stripe)
        Put(img, x, y, 250, 140, 20);
      else if (check)
        Put(img, x, y, 30, 60, 200);
      else
        Put(img, x, y, 200, 220, 255);
    }
}

std::uint8_t Clamp(double v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0)); }

void ScenePattern(RgbImage& img, double seconds) {
  const int w = img.width, h = img.height;
  const double unit = std::min(w, h) / 240.0;  // the picture is laid out in 320x240 units
  const double cell = std::max(2.0, 6 * unit);
  const int bandTop = static_cast<int>(h * 0.70), bandBottom = static_cast<int>(h * 0.86);
  const double wheelX = w * 0.78, wheelY = h * 0.36, wheelR = h * 0.24;
  const double turn = seconds * 1.3;
  constexpr double kTau = 6.283185307179586;
  // A gradient whose colours drift slowly: red by column, green by row, blue along the
  // diagonal (cos(a - b) from each column's and each row's sine and cosine).
  std::vector<double> red(w), cosU(w), sinU(w), green(h), cosV(h), sinV(h);
  for (int x = 0; x < w; ++x) {
    const double u = double(x) / w;
    red[x] = 40 + 150 * (0.5 + 0.5 * std::sin(kTau * (u * 0.8 + seconds * 0.07)));
    cosU[x] = std::cos(kTau * u * 0.5 + seconds * 0.4);
    sinU[x] = std::sin(kTau * u * 0.5 + seconds * 0.4);
  }
  for (int y = 0; y < h; ++y) {
    const double v = double(y) / h;
    green[y] = 50 + 120 * v + 40 * std::sin(kTau * (v * 0.6 - seconds * 0.05));
    cosV[y] = std::cos(kTau * v * 0.5);
    sinV[y] = std::sin(kTau * v * 0.5);
  }
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = &img.rgb[static_cast<std::size_t>(y) * w * 3];
    if (y >= bandTop && y < bandBottom) continue;  // drawn below
    for (int x = 0; x < w; ++x) {
      const double b = 120 + 55 * (1 + cosU[x] * cosV[y] + sinU[x] * sinV[y]);
      row[3 * x] = Clamp(red[x]);
      row[3 * x + 1] = Clamp(green[y]);
      row[3 * x + 2] = Clamp(b);
    }
  }
  // A band of fine checks scrolling left, crossed by rings from a moving centre.
  const double cx = w * (0.5 + 0.3 * std::sin(seconds * 0.5)), cy = (bandTop + bandBottom) / 2.0;
  const double scroll = seconds * 40 * unit;
  for (int y = bandTop; y < bandBottom; ++y)
    for (int x = 0; x < w; ++x) {
      const bool check =
          (int(std::floor((x + scroll) / cell)) + int(std::floor(y / cell))) % 2 == 0;
      const double ring = std::sin(std::hypot(x - cx, y - cy) / (3 * unit));
      const double level = check ? 220 : 35;
      Put(img, x, y, Clamp(level * (0.75 + 0.25 * ring)), Clamp(level),
          Clamp(level * (0.75 - 0.25 * ring) + (check ? 0 : 40)));
    }
  // Twelve spokes turning, a rim and a hub.
  for (int y = std::max(0, int(wheelY - wheelR)); y < std::min(h, int(wheelY + wheelR) + 1); ++y)
    for (int x = std::max(0, int(wheelX - wheelR)); x < std::min(w, int(wheelX + wheelR) + 1); ++x) {
      const double dx = x - wheelX, dy = y - wheelY, d = std::hypot(dx, dy);
      if (d >= wheelR) continue;
      const double angle = std::atan2(dy, dx) + turn;
      const bool spoke = std::fmod(angle * 12 / kTau + 1200, 2.0) < 1.0;
      if (d > wheelR * 0.9)
        Put(img, x, y, 250, 250, 250);
      else if (d < wheelR * 0.12)
        Put(img, x, y, 30, 30, 30);
      else if (spoke)
        Put(img, x, y, 250, 200, 40);
      else
        Put(img, x, y, 20, 90, 60);
    }
  // Five bright balls on looping paths, quick enough to leave a trail in an effect
  // that keeps earlier frames.
  constexpr std::uint8_t kBalls[5][3] = {
      {255, 60, 60}, {60, 230, 90}, {70, 120, 255}, {255, 230, 60}, {240, 80, 240}};
  for (int i = 0; i < 5; ++i) {
    const double phase = i * 1.2566;
    const double bx = w * (0.40 + 0.33 * std::sin(seconds * (0.9 + 0.17 * i) + phase));
    const double by = h * (0.36 + 0.28 * std::sin(seconds * (1.4 + 0.11 * i) + 2 * phase));
    const double radius = (10 + 2 * i) * unit;
    for (int y = std::max(0, int(by - radius)); y < std::min(h, int(by + radius) + 1); ++y)
      for (int x = std::max(0, int(bx - radius)); x < std::min(w, int(bx + radius) + 1); ++x) {
        const double d = std::hypot(x - bx, y - by) / radius;
        if (d > 1) continue;
        const double light = 1.15 - 0.55 * d;  // lit in the middle, darker at the edge
        Put(img, x, y, Clamp(kBalls[i][0] * light), Clamp(kBalls[i][1] * light),
            Clamp(kBalls[i][2] * light));
      }
  }
  // The orientation marker, as in the bars.
  const int marker = std::max(2, std::min(w, h) / 6);
  for (int y = 0; y < std::min(marker, h); ++y)
    for (int x = 0; x < std::min(marker - y, w); ++x) Put(img, x, y, 255, 32, 32);
}

}  // namespace

RgbImage TestPattern(int width, int height, double seconds, int variant) {
  RgbImage img{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
  if (width <= 0 || height <= 0) return img;
  if (variant == 2)
    ScenePattern(img, seconds);
  else if (variant == 1)
    StripesPattern(img, seconds);
  else
    BarsPattern(img, seconds);
  return img;
}

}  // namespace lw::host
