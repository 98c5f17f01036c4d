#include "lw/host/frames.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lw::host {

namespace {

// The conversions themselves, inline so that the loops below are compiled with the
// layout fixed and can be vectorised.
template <DisplayMode layout>
inline std::uint16_t Pack(unsigned r, unsigned g, unsigned b) {
  if constexpr (layout == DisplayMode::Rgb555)
    return static_cast<std::uint16_t>(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
  else
    return static_cast<std::uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

inline std::uint8_t Widen5(unsigned v) { return static_cast<std::uint8_t>((v << 3) | (v >> 2)); }
inline std::uint8_t Widen6(unsigned v) { return static_cast<std::uint8_t>((v << 2) | (v >> 4)); }

template <DisplayMode layout>
inline void Unpack(unsigned p, std::uint8_t* rgb) {
  if constexpr (layout == DisplayMode::Rgb555) {
    rgb[0] = Widen5((p >> 10) & 0x1F);
    rgb[1] = Widen5((p >> 5) & 0x1F);
  } else {
    rgb[0] = Widen5((p >> 11) & 0x1F);
    rgb[1] = Widen6((p >> 5) & 0x3F);
  }
  rgb[2] = Widen5(p & 0x1F);
}

// RGBA runs, eight pixels at a time in 32-bit lanes (GCC's vector extensions, SSE2 or
// wider as the target allows); the same bit operations as Pack and Unpack.
using Lanes = std::uint32_t __attribute__((vector_size(32)));
using Words = std::uint16_t __attribute__((vector_size(16)));
constexpr std::size_t kLanes = 8;

// Eight RGBA pixels stored at `dst`; past the cache when `streaming` (a frame too large
// to stay in it), which then needs an _mm_sfence after the run.
inline void StoreLanes(std::uint8_t* dst, const Lanes& out, [[maybe_unused]] bool streaming) {
#if defined(__SSE2__)
  if (streaming) {
    __m128i halves[2];
    std::memcpy(halves, &out, sizeof out);
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst), halves[0]);
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + 16), halves[1]);
    return;
  }
#endif
  std::memcpy(dst, &out, sizeof out);
}

template <DisplayMode layout>
[[gnu::always_inline]] inline void PackRgbaRun(const std::uint8_t* src, std::uint16_t* dst, std::size_t n) {
  constexpr bool rgb555 = layout == DisplayMode::Rgb555;
  std::size_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    Lanes v;
    std::memcpy(&v, src + 4 * i, sizeof v);
    const Lanes r = (v >> 3) & 0x1F, b = (v >> 19) & 0x1F;
    const Lanes g = rgb555 ? (v >> 11) & 0x1F : (v >> 10) & 0x3F;
    const Lanes p = (r << (rgb555 ? 10 : 11)) | (g << 5) | b;
    const Words w = __builtin_convertvector(p, Words);
    std::memcpy(dst + i, &w, sizeof w);
  }
  for (; i < n; ++i) dst[i] = Pack<layout>(src[4 * i], src[4 * i + 1], src[4 * i + 2]);
}

// Runs larger than this are written past the cache, as memcpy does with large copies:
// a frame that size is not read again soon, and the stores need not fetch the lines
// they overwrite.
constexpr std::size_t kStreamingBytes = std::size_t{4} << 20;

template <DisplayMode layout>
[[gnu::always_inline]] inline void UnpackRgbaRun(const std::uint16_t* src, std::uint8_t* dst, std::size_t n,
                   const std::uint8_t* alphaFrom) {
  constexpr bool rgb555 = layout == DisplayMode::Rgb555;
  std::size_t i = 0;
#if defined(__SSE2__)
  const bool streaming = n * 4 >= kStreamingBytes;
  if (streaming)  // up to a 16-byte boundary one pixel at a time
    for (; i < n && reinterpret_cast<std::uintptr_t>(dst + 4 * i) % 16 != 0; ++i) {
      Unpack<layout>(src[i], dst + 4 * i);
      dst[4 * i + 3] = alphaFrom ? alphaFrom[4 * i + 3] : 255;
    }
#endif
  for (; i + kLanes <= n; i += kLanes) {
    Words w;
    std::memcpy(&w, src + i, sizeof w);
    const Lanes p = __builtin_convertvector(w, Lanes);
    const Lanes r = rgb555 ? (p >> 10) & 0x1F : p >> 11, b = p & 0x1F;
    const Lanes g = rgb555 ? (p >> 5) & 0x1F : (p >> 5) & 0x3F;
    const Lanes r8 = (r << 3) | (r >> 2), b8 = (b << 3) | (b >> 2);
    const Lanes g8 = rgb555 ? (g << 3) | (g >> 2) : (g << 2) | (g >> 4);
    Lanes alpha = Lanes{} + 0xFF000000u;
    if (alphaFrom) {
      std::memcpy(&alpha, alphaFrom + 4 * i, sizeof alpha);
      alpha &= 0xFF000000u;
    }
    const Lanes out = r8 | (g8 << 8) | (b8 << 16) | alpha;
    StoreLanes(dst + 4 * i, out, streaming);
  }
#if defined(__SSE2__)
  if (streaming) _mm_sfence();
#endif
  for (; i < n; ++i) {
    Unpack<layout>(src[i], dst + 4 * i);
    dst[4 * i + 3] = alphaFrom ? alphaFrom[4 * i + 3] : 255;
  }
}

template <DisplayMode layout>
void PackRgbRun(const std::uint8_t* src, std::uint16_t* dst, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) dst[i] = Pack<layout>(src[3 * i], src[3 * i + 1], src[3 * i + 2]);
}

template <DisplayMode layout>
void UnpackRgbRun(const std::uint16_t* src, std::uint8_t* dst, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) Unpack<layout>(src[i], dst + 3 * i);
}

}  // namespace

std::uint16_t PackRgb(std::uint8_t r, std::uint8_t g, std::uint8_t b, DisplayMode layout) {
  return layout == DisplayMode::Rgb555 ? Pack<DisplayMode::Rgb555>(r, g, b)
                                       : Pack<DisplayMode::Rgb565>(r, g, b);
}

void UnpackRgb(std::uint16_t p, DisplayMode layout, std::uint8_t* rgb) {
  if (layout == DisplayMode::Rgb555)
    Unpack<DisplayMode::Rgb555>(p, rgb);
  else
    Unpack<DisplayMode::Rgb565>(p, rgb);
}

// Compiled for AVX2 too, chosen when the processor has it: twice the lanes per step.
// Not under ThreadSanitizer: the loader runs the functions' resolvers before the
// sanitizer's runtime is ready, and the build crashes at load. Nor on Windows, whose
// loader has no indirect functions to choose by.
#if defined(__SANITIZE_THREAD__) || defined(_WIN32)
#define LW_ALSO_AVX2
#else
#define LW_ALSO_AVX2 [[gnu::target_clones("avx2", "default")]]
#endif

LW_ALSO_AVX2
void PackPixels(const std::uint8_t* src, int bytesPerPixel, std::uint16_t* dst, std::size_t count,
                DisplayMode layout) {
  const bool rgb555 = layout == DisplayMode::Rgb555;
  if (bytesPerPixel == 4)
    rgb555 ? PackRgbaRun<DisplayMode::Rgb555>(src, dst, count)
           : PackRgbaRun<DisplayMode::Rgb565>(src, dst, count);
  else
    rgb555 ? PackRgbRun<DisplayMode::Rgb555>(src, dst, count)
           : PackRgbRun<DisplayMode::Rgb565>(src, dst, count);
}

LW_ALSO_AVX2
void UnpackPixels(const std::uint16_t* src, std::uint8_t* dst, int bytesPerPixel,
                  std::size_t count, DisplayMode layout, const std::uint8_t* alphaFrom) {
  const bool rgb555 = layout == DisplayMode::Rgb555;
  if (bytesPerPixel == 4)
    rgb555 ? UnpackRgbaRun<DisplayMode::Rgb555>(src, dst, count, alphaFrom)
           : UnpackRgbaRun<DisplayMode::Rgb565>(src, dst, count, alphaFrom);
  else
    rgb555 ? UnpackRgbRun<DisplayMode::Rgb555>(src, dst, count)
           : UnpackRgbRun<DisplayMode::Rgb565>(src, dst, count);
}

LW_ALSO_AVX2
bool CopyRgbaNotingOpacity(const std::uint8_t* rgba, std::uint8_t* rgbx, std::size_t count) {
  Lanes alpha = Lanes{} + 0xFF000000u;
  std::size_t i = 0;
  for (; i + kLanes <= count; i += kLanes) {
    Lanes p;
    std::memcpy(&p, rgba + 4 * i, sizeof p);
    alpha &= p;
    std::memcpy(rgbx + 4 * i, &p, sizeof p);
  }
  bool opaque = true;
  for (std::size_t l = 0; l < kLanes; ++l) opaque = opaque && (alpha[l] & 0xFF000000u) == 0xFF000000u;
  for (; i < count; ++i) {
    std::memcpy(rgbx + 4 * i, rgba + 4 * i, 4);
    opaque = opaque && rgba[4 * i + 3] == 255;
  }
  return opaque;
}

LW_ALSO_AVX2
void CopyRgbxToRgba(const std::uint8_t* rgbx, std::uint8_t* rgba, std::size_t count,
                    const std::uint8_t* alphaFrom) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const bool streaming = count * 4 >= kStreamingBytes;
  if (streaming)  // up to a 16-byte boundary one pixel at a time
    for (; i < count && reinterpret_cast<std::uintptr_t>(rgba + 4 * i) % 16 != 0; ++i) {
      std::memcpy(rgba + 4 * i, rgbx + 4 * i, 3);
      rgba[4 * i + 3] = alphaFrom ? alphaFrom[4 * i + 3] : 255;
    }
#endif
  for (; i + kLanes <= count; i += kLanes) {
    Lanes p, alpha = Lanes{} + 0xFF000000u;
    std::memcpy(&p, rgbx + 4 * i, sizeof p);
    if (alphaFrom) {
      std::memcpy(&alpha, alphaFrom + 4 * i, sizeof alpha);
      alpha &= 0xFF000000u;
    }
    const Lanes out = (p & 0x00FFFFFFu) | alpha;
    StoreLanes(rgba + 4 * i, out, streaming);
  }
#if defined(__SSE2__)
  if (streaming) _mm_sfence();
#endif
  for (; i < count; ++i) {
    std::memcpy(rgba + 4 * i, rgbx + 4 * i, 3);
    rgba[4 * i + 3] = alphaFrom ? alphaFrom[4 * i + 3] : 255;
  }
}

void Frame::Resize(int w, int h, DisplayMode layout) {
  width = w;
  height = h;
  const std::size_t count = static_cast<std::size_t>(w) * h;
  if (layout == DisplayMode::Rgb888) {
    pixels.clear();
    pixels32.resize(count);
  } else {
    pixels32.clear();
    pixels.resize(count);
  }
}

// Into an existing frame or image, reusing its buffer: a render converts every frame
// without allocating. RGB888 frames take the channels as they are.
void ToFrame(const RgbImage& image, DisplayMode layout, Frame& out) {
  out.Resize(image.width, image.height, layout);
  if (layout == DisplayMode::Rgb888) {
    const std::uint8_t* in = image.rgb.data();
    for (std::size_t i = 0; i < out.pixels32.size(); ++i, in += 3)
      out.pixels32[i] = std::uint32_t{in[0]} | std::uint32_t{in[1]} << 8 | std::uint32_t{in[2]} << 16 | kOpaque32;
    return;
  }
  PackPixels(image.rgb.data(), 3, out.pixels.data(), out.pixels.size(), layout);
}

void ToRgb(const Frame& frame, DisplayMode layout, RgbImage& out) {
  out.width = frame.width;
  out.height = frame.height;
  const std::size_t count = static_cast<std::size_t>(frame.width) * frame.height;
  out.rgb.resize(count * 3);
  if (layout == DisplayMode::Rgb888) {
    std::uint8_t* o = out.rgb.data();
    for (std::size_t i = 0; i < count; ++i, o += 3) {
      const std::uint32_t p = frame.pixels32[i];
      o[0] = static_cast<std::uint8_t>(p);
      o[1] = static_cast<std::uint8_t>(p >> 8);
      o[2] = static_cast<std::uint8_t>(p >> 16);
    }
    return;
  }
  UnpackPixels(frame.pixels.data(), out.rgb.data(), 3, frame.pixels.size(), layout);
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

RgbImage ScaleRgb(const RgbImage& image, int width, int height) {
  if (image.width == width && image.height == height) return image;
  RgbImage out{width, height, {}};
  out.rgb.resize(static_cast<std::size_t>(width) * height * 3);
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
