/*
 * Converts between 24-bit RGB images and 16-bit frames in the RGB565 or RGB555 layout, one pixel
 * or one row at a time, and scales RGB images by nearest neighbour. Each public function chooses
 * the layout once per call, then hands off to a template with the layout fixed, so the per-pixel
 * loops test nothing. Any layout other than Rgb555 is packed and unpacked as RGB565.
 */
#include "lw/host/frames.h"

namespace lw::host {
namespace {

// One pixel each way, with the layout fixed at compile time so that the row loops
// below are branch-free and the compiler vectorises them.
template <DisplayMode kLayout>
std::uint16_t PackOne(unsigned r, unsigned g, unsigned b) {
  // Packing keeps each channel's top bits: five each in RGB555, with the top bit left zero, and
  // six for green in RGB565. For example, (255, 128, 0) packs in 565 as 31<<11 | 32<<5 | 0 =
  // 0xFC00.
  if (kLayout == DisplayMode::Rgb555) return static_cast<std::uint16_t>(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
  return static_cast<std::uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

template <DisplayMode kLayout>
void UnpackOne(unsigned p, std::uint8_t* rgb) {
  // Widening copies the top bits into the low ones, so zero stays 0 and full scale reaches 255: 31
  // becomes 248|7 = 255, and 16 becomes 128|4 = 132.
  const auto widen5 = [](unsigned v) { return static_cast<std::uint8_t>((v << 3) | (v >> 2)); };
  const auto widen6 = [](unsigned v) { return static_cast<std::uint8_t>((v << 2) | (v >> 4)); };
  if (kLayout == DisplayMode::Rgb555) {
    rgb[0] = widen5((p >> 10) & 0x1F);
    rgb[1] = widen5((p >> 5) & 0x1F);
  } else {
    rgb[0] = widen5((p >> 11) & 0x1F);
    rgb[1] = widen6((p >> 5) & 0x3F);
  }
  // Blue occupies the low five bits in both layouts.
  rgb[2] = widen5(p & 0x1F);
}

template <DisplayMode kLayout>
void PackRow(const std::uint8_t* rgb, std::uint16_t* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i, rgb += 3) out[i] = PackOne<kLayout>(rgb[0], rgb[1], rgb[2]);
}

template <DisplayMode kLayout>
void UnpackRow(const std::uint16_t* pixels, std::uint8_t* rgb, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i, rgb += 3) UnpackOne<kLayout>(pixels[i], rgb);
}

}  // namespace

std::uint16_t PackRgb(std::uint8_t r, std::uint8_t g, std::uint8_t b, DisplayMode layout) {
  return layout == DisplayMode::Rgb555 ? PackOne<DisplayMode::Rgb555>(r, g, b)
                                       : PackOne<DisplayMode::Rgb565>(r, g, b);
}

void UnpackRgb(std::uint16_t p, DisplayMode layout, std::uint8_t* rgb) {
  if (layout == DisplayMode::Rgb555)
    UnpackOne<DisplayMode::Rgb555>(p, rgb);
  else
    UnpackOne<DisplayMode::Rgb565>(p, rgb);
}

void PackRgbRow(const std::uint8_t* rgb, std::uint16_t* out, std::size_t count, DisplayMode layout) {
  if (layout == DisplayMode::Rgb555)
    PackRow<DisplayMode::Rgb555>(rgb, out, count);
  else
    PackRow<DisplayMode::Rgb565>(rgb, out, count);
}

void UnpackRgbRow(const std::uint16_t* pixels, std::uint8_t* rgb, std::size_t count, DisplayMode layout) {
  if (layout == DisplayMode::Rgb555)
    UnpackRow<DisplayMode::Rgb555>(pixels, rgb, count);
  else
    UnpackRow<DisplayMode::Rgb565>(pixels, rgb, count);
}

void ToFrame(const RgbImage& image, DisplayMode layout, Frame& out) {
  out.width = image.width;
  out.height = image.height;
  // The size comes from width and height, while the packer reads three bytes per pixel from
  // image.rgb, so the image must hold at least width*height*3 bytes.
  out.pixels.resize(static_cast<std::size_t>(image.width) * image.height);
  PackRgbRow(image.rgb.data(), out.pixels.data(), out.pixels.size(), layout);
}

void ToRgb(const Frame& frame, DisplayMode layout, RgbImage& out) {
  out.width = frame.width;
  out.height = frame.height;
  // Sized from the frame's pixel count, not from its width and height.
  out.rgb.resize(frame.pixels.size() * 3);
  UnpackRgbRow(frame.pixels.data(), out.rgb.data(), frame.pixels.size(), layout);
}

Frame ToFrame(const RgbImage& image, DisplayMode layout) {
  Frame f;
  ToFrame(image, layout, f);
  return f;
}

RgbImage ToRgb(const Frame& frame, DisplayMode layout) {
  RgbImage image;
  ToRgb(frame, layout, image);
  return image;
}

// Nearest neighbour: output pixel (x, y) copies source pixel (x*srcW/W, y*srcH/H), computed in
// long long so the product cannot overflow. Scaling 1280 wide down to 320, output x 1 reads source
// x 4.
RgbImage ScaleRgb(const RgbImage& image, int width, int height) {
  // At the same size, the image is returned unchanged, as a copy.
  if (image.width == width && image.height == height) return image;
  RgbImage out{width, height, {}};
  out.rgb.resize(static_cast<std::size_t>(width) * height * 3);
  // An empty source gives an all-zero (black) image of the requested size.
  if (image.width <= 0 || image.height <= 0) return out;
  for (int y = 0; y < height; ++y) {
    const int sy = static_cast<int>(static_cast<long long>(y) * image.height / height);
    for (int x = 0; x < width; ++x) {
      const int sx = static_cast<int>(static_cast<long long>(x) * image.width / width);
      const std::uint8_t* in = &image.rgb[(static_cast<std::size_t>(sy) * image.width + sx) * 3];
      std::uint8_t* o = &out.rgb[(static_cast<std::size_t>(y) * width + x) * 3];
      o[0] = in[0];
      o[1] = in[1];
      o[2] = in[2];
    }
  }
  return out;
}

}  // namespace lw::host
