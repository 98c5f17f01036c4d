// Full colour: 32-bit surfaces of 8 bits a channel beside the 16-bit ones. The platform's
// surfaces, blits and copies at that depth; every plug-in on them, keeping the levels of
// its input; the moving effects giving the 16-bit picture widened where the input holds
// no more than 16 bits, the GL ones within the frei0r tests' tolerance; feedback's trail
// fading in as many frames; the colour key choosing the same pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "effects/pixel/feedback.h"
#include "harness.h"
#include "lw/clock.h"
#include "lw/gdi.h"
#include "lw/gl/texels.h"
#include "lw/host/frames.h"
#include "lw/host/io.h"
#include "lw/plugin/surfaces.h"

namespace lw::test {
namespace {

using Frame16 = std::vector<std::uint16_t>;
using Frame32 = std::vector<std::uint32_t>;

// --- The platform's 32-bit surfaces ---

DDSURFACEDESC Describe(Surface* s) {
  DDSURFACEDESC d = plugin::EmptySurfaceDesc();
  EXPECT_EQ(GetSurfaceDesc(s, &d), DD_OK);
  return d;
}

TEST(FullColourSurfaces, CarryTheirMasksAndPitch) {
  DirectDraw* dd = nullptr;
  ASSERT_EQ(CreateDirectDraw(DisplayMode::Rgb888, &dd), DD_OK);
  Surface* s = nullptr;
  ASSERT_EQ(CreateHostSurface(dd, 7, 3, 0, &s), DD_OK);
  const DDSURFACEDESC d = Describe(s);
  EXPECT_EQ(d.ddpfPixelFormat.dwRGBBitCount, 32u);
  EXPECT_EQ(d.ddpfPixelFormat.dwRBitMask, kRedMask888);
  EXPECT_EQ(d.ddpfPixelFormat.dwGBitMask, kGreenMask888);
  EXPECT_EQ(d.ddpfPixelFormat.dwBBitMask, kBlueMask888);
  EXPECT_EQ(d.lPitch, 28);
  EXPECT_EQ(plugin::DetectPixelLayout(d), plugin::PixelLayout::Rgbx8888);

  // A locked rectangle starts four bytes a pixel in.
  DDSURFACEDESC locked = plugin::EmptySurfaceDesc();
  const RECT r{2, 1, 5, 3};
  ASSERT_EQ(Lock(s, &r, &locked, 0, nullptr), DD_OK);
  DDSURFACEDESC whole = plugin::EmptySurfaceDesc();
  Unlock(s, nullptr);
  ASSERT_EQ(Lock(s, nullptr, &whole, 0, nullptr), DD_OK);
  EXPECT_EQ(static_cast<std::uint8_t*>(locked.lpSurface) - static_cast<std::uint8_t*>(whole.lpSurface),
            28 + 2 * 4);
  Unlock(s, nullptr);
  Release(s);

  // Pitches must hold whole 32-bit pixels.
  Surface* bad = nullptr;
  EXPECT_EQ(CreateHostSurface(dd, 7, 3, 30, &bad), DDERR_INVALIDPARAMS);
  EXPECT_EQ(CreateHostSurface(dd, 7, 3, 24, &bad), DDERR_INVALIDPARAMS);
  EXPECT_EQ(CreateHostSurface(dd, 7, 3, 32, &bad), DD_OK);
  Release(bad);
  Release(dd);
}

TEST(FullColourSurfaces, ExplicitPixelFormatsAreCheckedByMask) {
  DirectDraw* dd = nullptr;
  ASSERT_EQ(CreateDirectDraw(DisplayMode::Rgb565, &dd), DD_OK);
  struct Case {
    DWORD bits, red, green, blue;
    HRESULT result;
  };
  const Case cases[] = {
      {32, kRedMask888, kGreenMask888, kBlueMask888, DD_OK},
      {32, 0xFF0000, 0xFF00, 0xFF, DDERR_UNSUPPORTED},  // another byte order: not ours
      {24, 0xFF, 0xFF00, 0xFF0000, DDERR_UNSUPPORTED},
      {16, 0xF800, kGreenMask565, 0x1F, DD_OK},
  };
  for (const Case& c : cases) {
    DDSURFACEDESC desc = plugin::EmptySurfaceDesc();
    desc.dwFlags = DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    desc.dwWidth = 4;
    desc.dwHeight = 2;
    desc.ddpfPixelFormat.dwRGBBitCount = c.bits;
    desc.ddpfPixelFormat.dwRBitMask = c.red;
    desc.ddpfPixelFormat.dwGBitMask = c.green;
    desc.ddpfPixelFormat.dwBBitMask = c.blue;
    Surface* s = nullptr;
    EXPECT_EQ(CreateSurface(dd, &desc, &s, nullptr), c.result) << c.bits << " " << c.red;
    if (s != nullptr) {
      EXPECT_EQ(Describe(s).ddpfPixelFormat.dwRGBBitCount, c.bits);
      Release(s);
    }
  }
  Release(dd);
}

// Blits between depths go through 8-bit channels: 16 to 32 bits replicates each
// channel's top bits (the fourth byte set), 32 to 16 keeps them; a colour fill writes the
// whole 32-bit value;
// a stretch copies whole pixels.
TEST(FullColourSurfaces, BlitsConvertBetweenDepths) {
  DirectDraw *dd16 = nullptr, *dd32 = nullptr;
  ASSERT_EQ(CreateDirectDraw(DisplayMode::Rgb565, &dd16), DD_OK);
  ASSERT_EQ(CreateDirectDraw(DisplayMode::Rgb888, &dd32), DD_OK);
  host::HostSurface small16(dd16, 2, 1), small32(dd32, 2, 1), wide32(dd32, 4, 2);
  const std::uint16_t in16[2] = {0xF81F, 0x07E0};  // magenta, green
  small16.Write(in16);
  ASSERT_EQ(Blt(small32.get(), nullptr, small16.get(), nullptr, DDBLT_WAIT, nullptr), DD_OK);
  std::uint32_t out32[2];
  small32.Read(out32);
  EXPECT_EQ(out32[0], 0xFFFF00FFu);
  EXPECT_EQ(out32[1], 0xFF00FF00u);

  const std::uint32_t in32[2] = {0x123456u, 0xFFFFFFu};
  small32.Write(in32);
  ASSERT_EQ(Blt(small16.get(), nullptr, small32.get(), nullptr, DDBLT_WAIT, nullptr), DD_OK);
  std::uint16_t out16[2];
  small16.Read(out16);
  EXPECT_EQ(out16[0], host::PackRgb(0x56, 0x34, 0x12, DisplayMode::Rgb565));
  EXPECT_EQ(out16[1], 0xFFFF);

  ASSERT_EQ(Blt(wide32.get(), nullptr, small32.get(), nullptr, DDBLT_WAIT, nullptr), DD_OK);
  Frame32 wide(8);
  wide32.Read(wide.data());
  EXPECT_EQ(wide, (Frame32{0x123456u, 0x123456u, 0xFFFFFFu, 0xFFFFFFu, 0x123456u, 0x123456u,
                           0xFFFFFFu, 0xFFFFFFu}));

  DDBLTFX fx{};
  fx.dwSize = kBltFxSize;
  fx.dwFillColor = 0x00ABCDEFu;
  const RECT right{2, 0, 4, 2};
  ASSERT_EQ(Blt(wide32.get(), &right, nullptr, nullptr, DDBLT_COLORFILL, &fx), DD_OK);
  wide32.Read(wide.data());
  EXPECT_EQ(wide[2], 0xABCDEFu);
  EXPECT_EQ(wide[7], 0xABCDEFu);
  EXPECT_EQ(wide[1], 0x123456u);
  Release(dd16);
  Release(dd32);
}

// The GL plug-ins' copy from their 32-bit bitmap (blue, green, red, unused) onto a
// 32-bit surface gives the surface's byte order, clipped to both.
TEST(FullColourSurfaces, BitmapCopyPutsRedFirst) {
  DirectDraw* dd = nullptr;
  ASSERT_EQ(CreateDirectDraw(DisplayMode::Rgb888, &dd), DD_OK);
  host::HostSurface surface(dd, 3, 2);
  HDC memory = CreateCompatibleDC(nullptr);
  std::vector<std::uint8_t> block(sizeof(BITMAPINFOHEADER) + sizeof(RGBQUAD), 0);
  BITMAPINFOHEADER h{};
  h.biSize = sizeof h;
  h.biWidth = 4;
  h.biHeight = 2;
  h.biPlanes = 1;
  h.biBitCount = 32;
  h.biCompression = BI_RGB;
  std::memcpy(block.data(), &h, sizeof h);
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(block.data()),
                                    DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(bitmap, nullptr);
  SelectObject(memory, bitmap);
  auto* px = static_cast<std::uint32_t*>(bits);  // bottom-up: row 1 of the picture first
  for (int i = 0; i < 8; ++i) px[i] = 0x00102030u + static_cast<std::uint32_t>(i);
  HDC dc = nullptr;
  ASSERT_EQ(GetDC(surface.get(), &dc), DD_OK);
  EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 32);
  EXPECT_EQ(BitBlt(dc, 0, 0, 4, 2, memory, 0, 0, SRCCOPY), TRUE);
  ReleaseDC(surface.get(), dc);
  Frame32 out(6);
  surface.Read(out.data());
  // Picture row 0 is the bitmap's second row (pixels 4..7); red (0x10) is now the low
  // byte, blue (0x30 + i) the third, and the fourth is set.
  EXPECT_EQ(out[0], 0xFF342010u);
  EXPECT_EQ(out[2], 0xFF362010u);
  EXPECT_EQ(out[3], 0xFF302010u);
  SelectObject(memory, nullptr);
  DeleteObject(bitmap);
  DeleteDC(memory);
  Release(dd);
}

// --- Every plug-in on 32-bit surfaces ---

// A built plug-in (a private copy) driven frame by frame as fxhost render drives it, on
// surfaces of the host's mode; frames are 16- or 32-bit to match.
class DepthRun {
 public:
  DepthRun(const std::string& deliverable, DisplayMode mode)
      : host_(FreshHost(mode)), plugin_(host::PluginLibrary::PrivateCopy(PluginPath(deliverable))) {
    started_ = plugin_.calls().CheckDll() == 1 && plugin_.calls().CeateDll(0, 0) == 1;
  }
  ~DepthRun() { plugin_.calls().ReleaseDll(); }
  bool started() const { return started_; }

  template <typename Pixel>
  std::vector<Pixel> Step(int index, int width, int height, const std::vector<std::uint32_t>& keys,
                          const std::vector<Pixel>& input, const std::vector<Pixel>& input2) {
    const auto& call = plugin_.calls();
    SetVirtualClock(host::FrameTime(index, 25));
    if (index == 0) call.StreamOutPlay();
    for (auto key : keys) call.OnKeyTrigered(key);
    SetVirtualClock(host::FrameTime(index + 1, 25));
    const auto w = static_cast<std::uint32_t>(width), h = static_cast<std::uint32_t>(height);
    host::HostSurface surface(host_->directDraw(), w, h), second(host_->directDraw(), w, h);
    EXPECT_EQ(surface.bytesPerPixel(), sizeof(Pixel));
    surface.Write(input.data());
    second.Write(input2.data());
    if (plugin_.IsComposition())
      call.CompositionOut(surface.get(), second.get());
    else
      call.EffectOut(surface.get());
    std::vector<Pixel> out(static_cast<std::size_t>(width) * height);
    surface.Read(out.data());
    return out;
  }

 private:
  std::unique_ptr<host::HostEnvironment> host_;
  host::PluginLibrary plugin_;
  bool started_ = false;
};

// RGB888 pixels from 8-bit RGB.
Frame32 ToFrame32(const host::RgbImage& image) {
  return host::ToFrame(image, DisplayMode::Rgb888).pixels32;
}

// 16-bit pixels widened to RGB888, as the hosts widen them.
Frame32 Widen(const Frame16& frame) {
  Frame32 out(frame.size());
  for (std::size_t i = 0; i < frame.size(); ++i) {
    std::uint8_t rgb[3];
    host::UnpackRgb(frame[i], DisplayMode::Rgb565, rgb);
    out[i] = std::uint32_t{rgb[0]} | std::uint32_t{rgb[1]} << 8 | std::uint32_t{rgb[2]} << 16 | kOpaque32;
  }
  return out;
}

// A grey ramp from black at the top to white at the bottom.
Frame32 GreyRamp(int width, int height) {
  Frame32 out(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    const std::uint32_t v = static_cast<std::uint32_t>(y * 255 / (height - 1));
    std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(y) * width, width, v | v << 8 | v << 16);
  }
  return out;
}

std::array<int, 3> Levels(const Frame32& frame) {
  std::array<int, 3> levels{};
  for (int c = 0; c < 3; ++c) {
    std::array<bool, 256> seen{};
    for (std::uint32_t p : frame) seen[(p >> (8 * c)) & 0xFF] = true;
    levels[c] = static_cast<int>(std::count(seen.begin(), seen.end(), true));
  }
  return levels;
}

// Each plug-in shows the ramp with more than 150 levels in every channel, where 16 bits
// hold at most 64: the slides at rest (their first frame), the mosaic with its cells
// one row high (three down presses), feedback once its trail has settled, the
// composition with the ramp in both sources, the GL ones on their textured faces.
TEST(FullColourPlugins, KeepTheInputsLevels) {
  const int width = 1280, height = 720;
  const Frame32 ramp = GreyRamp(width, height);
  for (const std::string& deliverable : BuiltPlugins()) {
    SCOPED_TRACE(deliverable);
    DepthRun run(deliverable, DisplayMode::Rgb888);
    ASSERT_TRUE(run.started());
    const int frames = deliverable == "feedback" ? 12 : IsGl(deliverable) ? 10 : 1;
    Frame32 out;
    for (int k = 0; k < frames; ++k)
      out = run.Step(k, width, height,
                     deliverable == "mosaic" ? std::vector<std::uint32_t>{208, 208, 208}
                                             : std::vector<std::uint32_t>{},
                     ramp, ramp);
    const std::array<int, 3> levels = Levels(out);
    for (int c = 0; c < 3; ++c) EXPECT_GT(levels[c], 150) << "channel " << c;
  }
}

// Keys and a second play while the picture moves, as pixel_sizes_test's clip has them.
std::vector<std::uint32_t> KeysBefore(int frame) {
  if (frame == 3 || frame == 18) return {200};
  if (frame == 10) return {208, 208};
  return {};
}

// On input whose colours RGB565 holds exactly, the moving effects in full colour give
// the 16-bit picture widened, byte for byte, frame after frame, at the original size and
// at an odd one; the GL effects differ from it in at most 0.5 % of a frame's pixels
// (the frei0r tests' share); feedback, whose blend has a rule per depth, is compared by
// its fade below.
TEST(FullColourPlugins, GiveThe16BitPictureOnSixteenBitInput) {
  struct Size {
    int width, height, frames;
  };
  for (const std::string& deliverable : BuiltPlugins()) {
    if (deliverable == "feedback") continue;
    const bool gl = IsGl(deliverable);
    for (const Size size : {Size{320, 240, 26}, Size{321, 241, gl ? 4 : 26}}) {
      SCOPED_TRACE(deliverable + " " + std::to_string(size.width));
      DepthRun run16(deliverable, DisplayMode::Rgb565), run32(deliverable, DisplayMode::Rgb888);
      ASSERT_TRUE(run16.started() && run32.started());
      for (int k = 0; k < size.frames; ++k) {
        const Frame16 in = PatternFrame(size.width, size.height, k, 0);
        const Frame16 in2 = PatternFrame(size.width, size.height, k, 1);
        const Frame16 out16 = run16.Step(k, size.width, size.height, KeysBefore(k), in, in2);
        const Frame32 out32 =
            run32.Step(k, size.width, size.height, KeysBefore(k), Widen(in), Widen(in2));
        if (!gl) {
          ASSERT_EQ(out32, Widen(out16)) << "frame " << k;
          continue;
        }
        // A pixel differs when a channel is more than 16 levels from the 16-bit picture's
        // (the GL picture tests' channel tolerance): the 16-bit upload keeps each
        // channel's top bits (white is 248), so linear filtering mixes slightly other
        // values there.
        const Frame32 widened = Widen(out16);
        std::size_t differing = 0;
        for (std::size_t i = 0; i < out32.size(); ++i)
          for (int c = 0; c < 3; ++c) {
            const int a = (out32[i] >> (8 * c)) & 0xFF, b = (widened[i] >> (8 * c)) & 0xFF;
            if (std::abs(a - b) > 16) {
              ++differing;
              break;
            }
          }
        EXPECT_LE(differing, out32.size() / 200) << "frame " << k;
      }
    }
  }
}

// Feedback's trail fades to black in as many frames at both depths, within one: a white
// picture held until the trail settles, or shown for one frame, then black until the
// trail is gone. (Under a steady mid grey the 8-bit trail settles up to a 5-bit step
// brighter than the 16-bit one, whose rule loses up to a step a frame to truncation; the
// rule's own test below shows the fade from each level.)
TEST(FullColourPlugins, FeedbackFadesInAsManyFrames) {
  const int width = 64, height = 48;
  auto fadeFrames = [&](DisplayMode mode, int litFrames) {
    const std::uint8_t grey = 255;
    DepthRun run("feedback", mode);
    EXPECT_TRUE(run.started());
    const host::RgbImage lit{width, height, std::vector<std::uint8_t>(width * height * 3, grey)};
    const host::RgbImage dark{width, height, std::vector<std::uint8_t>(width * height * 3, 0)};
    int k = 0;
    auto blank = [](const auto& frame) {  // black, whatever a 32-bit pixel's fourth byte
      return std::all_of(frame.begin(), frame.end(), [](auto p) { return (p & 0xFFFFFF) == 0; });
    };
    if (mode == DisplayMode::Rgb888) {
      for (; k < litFrames; ++k) run.Step(k, width, height, {}, ToFrame32(lit), ToFrame32(lit));
      for (int n = 1; n < 60; ++n, ++k)
        if (blank(run.Step(k, width, height, {}, ToFrame32(dark), ToFrame32(dark)))) return n;
    } else {
      const Frame16 in = host::ToFrame(lit, mode).pixels, black = host::ToFrame(dark, mode).pixels;
      for (; k < litFrames; ++k) run.Step(k, width, height, {}, in, in);
      for (int n = 1; n < 60; ++n, ++k)
        if (blank(run.Step(k, width, height, {}, black, black))) return n;
    }
    return -1;
  };
  for (const int litFrames : {40, 1}) {
    SCOPED_TRACE(litFrames);
    const int sixteen = fadeFrames(DisplayMode::Rgb565, litFrames);
    const int full = fadeFrames(DisplayMode::Rgb888, litFrames);
    EXPECT_EQ(sixteen, 30);
    EXPECT_NEAR(full, sixteen, 1);
  }
}

// The rule itself: black input takes an 8-bit trail down one 5-bit step (255/31
// levels) a frame, so a trail at the widened value of a 5-bit level v is gone after v
// frames, within one; white input gives the 5-bit rule's 30 widened; the result never
// passes 247 and grows with the trail.
TEST(FeedbackRule8Bit, FadesOneFiveBitStepAFrame) {
  for (std::uint32_t v = 1; v <= 31; ++v) {
    std::uint32_t trail = (v << 3) | (v >> 2);
    int frames = 0;
    while (trail > 0 && frames < 100) {
      trail = effects::BlendChannel8(0, trail);
      ++frames;
    }
    EXPECT_NEAR(frames, static_cast<int>(v), 1) << v;
  }
  EXPECT_EQ(effects::BlendChannel8(255, 0), 247);
  EXPECT_EQ(effects::BlendChannel8(255, 255), 247);
  for (std::uint32_t s = 0; s < 256; ++s)
    for (std::uint32_t f = 0; f < 256; ++f) {
      const std::uint8_t out = effects::BlendChannel8(s, f);
      ASSERT_LE(out, 247);
      if (f < 255) {
        ASSERT_LE(out, effects::BlendChannel8(s, f + 1)) << s << " " << f;
      }
    }
  // Every 32-bit kernel this processor runs gives the rule's value for every pair of
  // channel values, in each of the three channels, the fourth byte set.
  std::vector<std::uint32_t> source, previous;
  for (std::uint32_t s = 0; s < 256; ++s)
    for (std::uint32_t f = 0; f < 256; ++f) {
      source.push_back(s | ((s * 7) & 0xFF) << 8 | (255 - s) << 16 | 0xEE000000u);
      previous.push_back(f | ((f * 13) & 0xFF) << 8 | (255 - f) << 16 | 0x11000000u);
    }
  for (const effects::FeedbackKernel32& kernel : effects::FeedbackKernels32()) {
    std::vector<std::uint32_t> work = previous;
    kernel.blend(source.data(), work.data(), work.size() - 3);  // a tail shorter than a vector
    for (std::size_t i = 0; i + 3 < work.size(); ++i) {
      std::uint32_t expected = kOpaque32;
      for (int c = 0; c < 3; ++c)
        expected |= std::uint32_t{effects::BlendChannel8((source[i] >> (8 * c)) & 0xFF,
                                                         (previous[i] >> (8 * c)) & 0xFF)}
                    << (8 * c);
      ASSERT_EQ(work[i], expected) << kernel.name << " " << i;
    }
    EXPECT_EQ(work.back(), previous.back()) << kernel.name;  // past the count: untouched
  }
  // Per channel, whatever the byte order; the fourth byte is set.
  EXPECT_EQ(effects::BlendFeedbackPixel32(0x00FF0000u, 0x000000FFu),
            std::uint32_t{effects::BlendChannel8(0, 255)} | 0u << 8 |
                std::uint32_t{effects::BlendChannel8(255, 0)} << 16 | kOpaque32);
}

// The colour key of the GL upload picks, on a 32-bit pixel, exactly the pixels it picks
// on the 16-bit picture of it: every value of each channel alone, and mixed ones.
TEST(FullColourTexels, KeyPicksThePixelsOfThe16BitPicture) {
  auto transparent = [](std::uint32_t texel) { return (texel >> 24) == 0; };
  for (int channel = 0; channel < 3; ++channel)
    for (std::uint32_t v = 0; v < 256; ++v) {
      const std::uint32_t p = v << (8 * channel);
      const std::uint16_t p16 = host::PackRgb(p & 0xFF, (p >> 8) & 0xFF, (p >> 16) & 0xFF,
                                              DisplayMode::Rgb565);
      ASSERT_EQ(transparent(gl::KeyedTexelOf(p | 0xAB000000u)),
                transparent(gl::TexelOf(p16, gl::PixelLayout::Rgb565, true)))
          << channel << " " << v;
      EXPECT_EQ(gl::KeyedTexelOf(p) & 0xFFFFFFu, p);  // the colour stays as it is
    }
  for (std::uint32_t p : {0x1F1F1Fu, 0x1F2020u, 0x00201Fu, 0x1E1F00u})
    EXPECT_EQ(transparent(gl::KeyedTexelOf(p)),
              transparent(gl::TexelOf(host::PackRgb(p & 0xFF, (p >> 8) & 0xFF, p >> 16,
                                                    DisplayMode::Rgb565),
                                      gl::PixelLayout::Rgb565, true)))
        << std::hex << p;
}

// The frame-wide key (eight pixels a step where the processor allows) gives each pixel
// what KeyedTexelOf gives it, whatever its fourth byte, at a length that leaves a tail.
TEST(FullColourTexels, FrameKeyMatchesThePixelRule) {
  std::vector<std::uint32_t> pixels(1027);
  std::uint32_t seed = 12345;
  for (auto& p : pixels) {
    seed = seed * 1664525u + 1013904223u;
    p = seed & (seed & 0x100u ? 0xFF1F1F1Fu : 0xFFFFFFFFu);  // half near black
  }
  std::vector<std::uint32_t> texels(pixels.size() + 1, 0xDEADBEEFu);
  gl::KeyFrameTexels(pixels.data(), pixels.size(), texels.data());
  for (std::size_t i = 0; i < pixels.size(); ++i)
    ASSERT_EQ(texels[i], gl::KeyedTexelOf(pixels[i])) << i;
  EXPECT_EQ(texels.back(), 0xDEADBEEFu);  // past the count: untouched
}

}  // namespace
}  // namespace lw::test
