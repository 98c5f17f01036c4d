// The pixel plug-ins on host frames other than 320 by 240: the picture at every moment
// is the 320 by 240 picture of that moment, enlarged. Each frame at W x H, area-averaged
// to 320 by 240, is compared with the 320 by 240 frame of the same moment; the slides'
// shifts are read off the pictures; odd sizes must tile; and at 320 by 240 the bytes
// are those the plug-ins have always given.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "frame_compare.h"
#include "gl_frames.h"
#include "harness.h"
#include "lw/ddraw.h"
#include "lw/faults.h"
#include "lw/host/frames.h"
#include "lw/host/io.h"
#include "sized_run.h"

namespace lw::test {
namespace {

const char* const kPixelPlugins[] = {"mosaic",
                                     "feedback",
                                     "v_slide",
                                     "h_slide",
                                     "v_wrapped_slide",
                                     "h_wrapped_slide",
                                     "interlaced_composition"};

// Keys and plays of the clip: both arrows pressed while the picture moves (the mosaic's
// cells double, halve twice and double; the slides turn round twice), and a second play.
std::vector<std::uint32_t> KeysBefore(int frame) {
  switch (frame) {
    case 3:
      return {200};
    case 10:
      return {208, 208};
    case 18:
      return {200};
    default:
      return {};
  }
}
constexpr int kSecondPlay = 22;
constexpr int kFrames = 30;

// The same picture at every size: the 320x240 test pattern, each of its pixels moved
// up or down by an amount of its own (detail at the grain of the 320x240 picture, so that
// a cell, band or shift taken from the wrong place shows), enlarged to the frame's size:
// a host pixel shows the 320x240 pixel its centre falls in, as AreaAverage counts it.
Frame PictureAt(int index, int variant, int width, int height) {
  host::RgbImage picture = host::TestPattern(320, 240, index / 25.0, variant);
  std::uint32_t state = 2654435761u * static_cast<std::uint32_t>(index + 1 + 1000 * variant);
  for (std::uint8_t& channel : picture.rgb) {
    state = state * 1664525u + 1013904223u;
    const int moved = channel + static_cast<int>(state >> 26) - 32;
    channel = static_cast<std::uint8_t>(std::clamp(moved, 0, 255));
  }
  const Frame small = host::ToFrame(picture, DisplayMode::Rgb565).pixels;
  Frame out(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    const auto v = static_cast<std::size_t>((2LL * y + 1) * 240 / (2LL * height));
    for (int x = 0; x < width; ++x)
      out[static_cast<std::size_t>(y) * width + x] =
          small[v * 320 + static_cast<std::size_t>((2LL * x + 1) * 320 / (2LL * width))];
  }
  return out;
}

// The agreement asked of every frame. From 640x480 up a pixel of the 320x240 picture
// covers two host pixels or more each way, and the frames agree exactly where the grid
// lands on whole pixels (640x480, 1280x720), at 37.3 dB or more at 1920x1080, where a
// shift by whole host pixels moves half a pixel of the 320x240 grid. Just above 320x240
// (321x241) the grid falls between host pixels almost everywhere, and such a shift puts
// a sliver of each neighbour into every 320x240 pixel: 22.1 dB at worst on this picture,
// whose neighbouring pixels differ by design. The input passed through stays at 4.7 to
// 17.7 dB at some frame of each clip, and the 320x240 constants drawn unscaled at
// 1920x1080 at 20.3 dB (8-pixel cells) and 11.2 dB (2-row bands).
double MinPsnr(int width, int height) {
  return width >= 640 && height >= 480 ? 30.0 : 20.0;
}

// Each of `deliverables` at the sizes the tests draw them at: twice 320x240, 720p, 1080p
// and just above 320x240.
std::vector<SizeCase> AtEverySize(std::initializer_list<const char*> deliverables) {
  std::vector<SizeCase> cases;
  for (const char* deliverable : deliverables)
    for (const auto& [w, h] :
         {std::pair{640, 480}, std::pair{1280, 720}, std::pair{1920, 1080}, std::pair{321, 241}})
      cases.push_back({deliverable, w, h});
  return cases;
}

class PixelFrameSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(PixelFrameSizeTest, EveryFrameIsThe320By240FrameEnlarged) {
  const SizeCase& c = GetParam();
  auto host = FreshHost();
  SizedRun small(c.deliverable, *host), large(c.deliverable, *host);
  ASSERT_TRUE(small.Start());
  ASSERT_TRUE(large.Start());
  double worst = 99, worstPassedThrough = 99;
  for (int i = 0; i < kFrames; ++i) {
    const Frame in = PictureAt(i, 0, 320, 240), in2 = PictureAt(i, 1, 320, 240);
    const Frame large1 = PictureAt(i, 0, c.width, c.height);
    const Frame large2 = PictureAt(i, 1, c.width, c.height);
    Frame a, b;
    ASSERT_EQ(small.Step(i, 320, 240, KeysBefore(i), &a, &in, &in2, i == kSecondPlay), 1);
    ASSERT_EQ(
        large.Step(i, c.width, c.height, KeysBefore(i), &b, &large1, &large2, i == kSecondPlay), 1);
    const auto expected = AreaAverage(a, 320, 240, 320, 240);
    const double psnr = Psnr(expected, AreaAverage(b, c.width, c.height, 320, 240));
    worst = std::min(worst, psnr);
    EXPECT_GE(psnr, MinPsnr(c.width, c.height)) << "frame " << i;
    worstPassedThrough = std::min(worstPassedThrough,
                                  Psnr(expected, AreaAverage(large1, c.width, c.height, 320, 240)));
  }
  // The bar tells the effect from its input: passed through, some frame falls below it.
  EXPECT_LT(worstPassedThrough, MinPsnr(c.width, c.height));
  RecordProperty("worst_psnr_db", std::to_string(worst));
  RecordProperty("passed_through_psnr_db", std::to_string(worstPassedThrough));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, PixelFrameSizeTest,
    ::testing::ValuesIn(AtEverySize({"mosaic", "feedback", "v_slide", "h_slide", "v_wrapped_slide",
                                     "h_wrapped_slide", "interlaced_composition"})),
    CaseName);

// The constants of the 320x240 effects drawn unscaled on a large frame (8-pixel cells,
// 2-row bands) give another picture, which the bar refuses.
TEST(PixelFrameSizeBarTest, The320By240ConstantsDrawnUnscaledFail) {
  constexpr int w = 1920, h = 1080;
  auto host = FreshHost();
  SizedRun mosaic("mosaic", *host), composition("interlaced_composition", *host);
  ASSERT_TRUE(mosaic.Start());
  ASSERT_TRUE(composition.Start());
  const Frame in = PictureAt(0, 0, 320, 240), in2 = PictureAt(0, 1, 320, 240);
  const Frame large1 = PictureAt(0, 0, w, h), large2 = PictureAt(0, 1, w, h);

  Frame cells, bands;
  ASSERT_EQ(mosaic.Step(0, 320, 240, {}, &cells, &in), 1);
  ASSERT_EQ(composition.Step(0, 320, 240, {}, &bands, &in, &in2), 1);
  Frame unscaledCells = large1, unscaledBands = large1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * w + x;
      unscaledCells[i] = large1[static_cast<std::size_t>(y / 8 * 8) * w + x / 8 * 8];
      if (y % 4 < 2) unscaledBands[i] = large2[i];
    }
  const double cellsPsnr =
      Psnr(AreaAverage(cells, 320, 240, 320, 240), AreaAverage(unscaledCells, w, h, 320, 240));
  const double bandsPsnr =
      Psnr(AreaAverage(bands, 320, 240, 320, 240), AreaAverage(unscaledBands, w, h, 320, 240));
  EXPECT_LT(cellsPsnr, MinPsnr(w, h));
  EXPECT_LT(bandsPsnr, MinPsnr(w, h));
  RecordProperty("unscaled_cells_psnr_db", std::to_string(cellsPsnr));
  RecordProperty("unscaled_bands_psnr_db", std::to_string(bandsPsnr));
}

// A picture whose pixels say where along the axis they lie: 1 + their column (row).
Frame CoordinateFrame(bool vertical, int width, int height) {
  Frame f(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      f[static_cast<std::size_t>(y) * width + x] =
          static_cast<std::uint16_t>(1 + (vertical ? y : x));
  return f;
}

// How far the picture moved along the axis, read off the output of a CoordinateFrame
// in the middle of the other axis: the first pixel not black, less the place it came
// from; for a wrap-around, as a share of the extent in 0..1.
double MeasuredShare(const Frame& out, bool vertical, bool wrapped, int width, int height) {
  const int extent = vertical ? height : width;
  for (int p = 0; p < extent; ++p) {
    const int x = vertical ? width / 2 : p, y = vertical ? p : height / 2;
    const std::uint16_t v = out[static_cast<std::size_t>(y) * width + x];
    if (v == 0) continue;
    const int moved = p - (v - 1);
    if (!wrapped) return static_cast<double>(moved) / extent;
    return static_cast<double>((moved % extent + extent) % extent) / extent;
  }
  return 99;  // all black: no picture left to measure
}

class SlideShiftTest : public ::testing::TestWithParam<SizeCase> {};

// The slides and wrapped slides move the picture by the 320x240 shift scaled to the
// frame: as a share of the extent, within one 320x240 pixel of the 320x240 shift in
// every frame of two sweeps with the direction turned round. (Offsets or a speed-up
// counted in the frame's own pixels leave this at the first frames that move.)
TEST_P(SlideShiftTest, TheShiftIsThe320By240ShiftScaled) {
  const SizeCase& c = GetParam();
  const std::string name = c.deliverable;
  const bool vertical = name.starts_with("v_"), wrapped = name.find("wrapped") != std::string::npos;
  const int baseExtent = vertical ? 240 : 320;
  auto host = FreshHost();
  SizedRun small(c.deliverable, *host), large(c.deliverable, *host);
  ASSERT_TRUE(small.Start());
  ASSERT_TRUE(large.Start());
  const Frame in = CoordinateFrame(vertical, 320, 240);
  const Frame inLarge = CoordinateFrame(vertical, c.width, c.height);
  double lowest = 99, highest = -99;
  for (int i = 0; i < 60; ++i) {
    std::vector<std::uint32_t> keys;
    if (i == 20) keys = {208};
    if (i == 40) keys = {200};
    Frame a, b;
    ASSERT_EQ(small.Step(i, 320, 240, keys, &a, &in), 1);
    ASSERT_EQ(large.Step(i, c.width, c.height, keys, &b, &inLarge), 1);
    const double expected = MeasuredShare(a, vertical, wrapped, 320, 240);
    const double got = MeasuredShare(b, vertical, wrapped, c.width, c.height);
    double apart = std::abs(got - expected);
    if (wrapped) apart = std::min(apart, 1 - apart);
    EXPECT_LE(apart, 1.0 / baseExtent) << "frame " << i << ": " << got << " against " << expected;
    lowest = std::min(lowest, expected);
    highest = std::max(highest, expected);
  }
  // The clip sweeps the picture across (the slides from one edge to the other).
  EXPECT_GT(highest - lowest, wrapped ? 0.9 : 1.8);
}

INSTANTIATE_TEST_SUITE_P(Sizes, SlideShiftTest,
                         ::testing::ValuesIn(AtEverySize({"v_slide", "h_slide", "v_wrapped_slide",
                                                          "h_wrapped_slide"})),
                         CaseName);

// Runs of equal pixels along a line of `count` pixels, `step` apart in memory.
std::vector<int> Runs(const Frame& f, std::size_t start, std::size_t step, int count) {
  std::vector<int> runs;
  for (int i = 0; i < count; ++i) {
    if (i > 0 && f[start + i * step] == f[start + (i - 1) * step])
      ++runs.back();
    else
      runs.push_back(1);
  }
  return runs;
}

// On an odd size the mosaic's cells and the composition's bands still tile the frame:
// 40 cells across, 240 / cellHeight down, every one 8 x 321 / 320 or 241 / 240 x the
// height rounded down or up, no pixel left out and none shared; 60 groups of rows.
TEST(PixelOddSizeTest, CellsAndBandsTileA321By241Frame) {
  constexpr int w = 321, h = 241;
  auto host = FreshHost();
  // Every pixel distinct, so that a pixel the cells missed shows as a run of its own.
  Frame in(static_cast<std::size_t>(w) * h);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::uint16_t>(1 + i);
  struct Case {
    std::vector<std::uint32_t> keys;
    int cellHeight;
  };
  for (const Case& k :
       {Case{{}, 8}, Case{{208, 208, 208}, 1}, Case{{200, 200, 200, 200, 200}, 256}}) {
    SCOPED_TRACE("cell height " + std::to_string(k.cellHeight));
    SizedRun mosaic("mosaic", *host);
    ASSERT_TRUE(mosaic.Start());
    Frame out;
    ASSERT_EQ(mosaic.Step(0, w, h, k.keys, &out, &in), 1);
    for (int y = 0; y < h; y += 37) {
      const auto across = Runs(out, static_cast<std::size_t>(y) * w, 1, w);
      ASSERT_EQ(across.size(), 40u) << "row " << y;
      for (int run : across) EXPECT_TRUE(run == 8 || run == 9) << "row " << y << ": " << run;
    }
    const auto down = Runs(out, 5, w, h);
    const int cellRows = std::max(1, 240 / k.cellHeight);
    ASSERT_EQ(down.size(), static_cast<std::size_t>(cellRows));
    const double tall = std::min(241.0, k.cellHeight * 241.0 / 240);
    for (int run : down) EXPECT_LE(std::abs(run - tall), 1.0) << run;
    // Each cell holds its top-left pixel's input value.
    EXPECT_EQ(out[0], in[0]);
    const int lastCellWidth = Runs(out, static_cast<std::size_t>(h - 1) * w, 1, w).back();
    EXPECT_EQ(out.back(), in[static_cast<std::size_t>(h - down.back()) * w + (w - lastCellWidth)]);
  }

  SizedRun composition("interlaced_composition", *host);
  ASSERT_TRUE(composition.Start());
  const Frame first(static_cast<std::size_t>(w) * h, 0x1111), second(first.size(), 0x2222);
  Frame out;
  ASSERT_EQ(composition.Step(0, w, h, {}, &out, &first, &second), 1);
  // Down a column: bands of the second source and the first's own alternate, starting
  // with the second's, 2 or 3 rows each, 60 of each, every row one or the other.
  const auto rows = Runs(out, 7, w, h);
  ASSERT_EQ(rows.size(), 120u);
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_TRUE(rows[i] == 2 || rows[i] == 3) << i;
  EXPECT_EQ(out[7], 0x2222);
  EXPECT_EQ(out.back(), 0x1111);
}

// FNV-1a of a file's bytes.
std::uint64_t FileHash(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (std::istreambuf_iterator<char> it(file), end; it != end; ++it) {
    hash ^= static_cast<std::uint8_t>(*it);
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// At 320x240 every pixel plug-in gives the bytes it gave before it drew at other sizes:
// fxhost's 60 frames of the test pattern with keys and two plays, in both layouts, hashed
// (taken from the build before that change).
TEST(PixelFrameSizeTest320By240, TheBytesAreThoseThePlugInsAlwaysGave) {
  struct Case {
    const char* deliverable;
    std::uint64_t rgb565, rgb555;
  };
  const Case cases[] = {
      {"mosaic", 0x83376cf21d35e725ull, 0xdbe59cb96b4625a5ull},
      {"feedback", 0x115a18b2f2838405ull, 0x9862b6a4e02fb995ull},
      {"v_slide", 0xc2b88cedab9d30bdull, 0xb76d86bf9f6cb649ull},
      {"h_slide", 0x8451506dd56337d9ull, 0xfd6096974a9fff9dull},
      {"v_wrapped_slide", 0x01a86136eab09375ull, 0x10bfb0cc78e80d95ull},
      {"h_wrapped_slide", 0x2b2c2704564e6cd5ull, 0xc4c2a97c49fbb9e5ull},
      {"interlaced_composition", 0x1166b6ef14c211aaull, 0x43a32e372087d1a2ull},
  };
  const auto dir = TempDir();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deliverable);
    const auto out565 = dir / (std::string(c.deliverable) + ".raw");
    const auto out555 = dir / (std::string(c.deliverable) + "_555.raw");
    const FxhostResult a = RunFxhost(std::string("render ") + c.deliverable +
                                     " --frames 60 --keys up@5,up@10,down@20,208@30,up@41"
                                     " --play-at 0,40 --original-host --no-progress --output " +
                                     out565.string());
    ASSERT_EQ(a.exitCode, 0) << a.output;
    const FxhostResult b = RunFxhost(std::string("render ") + c.deliverable +
                                     " --frames 60 --size 320x240 --pixel-format rgb555 --keys up@5,down@20"
                                     " --play-at 0,40 --no-progress --output " +
                                     out555.string());
    ASSERT_EQ(b.exitCode, 0) << b.output;
    EXPECT_EQ(FileHash(out565), c.rgb565);
    EXPECT_EQ(FileHash(out555), c.rgb555);
  }
}

// The host changes its frame size between frames: the plug-in carries on (its cells,
// motion and trail kept), and back at 320x240 the mosaic, the slides and the
// composition give exactly the bytes of a host that never changed; feedback, whose trail
// went through the other sizes, the same picture.
TEST(PixelSizeChangeTest, FollowsTheHostAndComesBack) {
  const struct {
    int width, height;
  } sizes[] = {{320, 240}, {640, 480},  {1920, 1080}, {320, 240},
               {321, 241}, {1280, 720}, {320, 240},   {320, 240}};
  for (const char* deliverable : kPixelPlugins) {
    SCOPED_TRACE(deliverable);
    auto host = FreshHost();
    const std::size_t surfacesBefore = LiveSurfaceCount();
    {
      SizedRun steady(deliverable, *host), changing(deliverable, *host);
      ASSERT_TRUE(steady.Start());
      ASSERT_TRUE(changing.Start());
      for (int i = 0; i < static_cast<int>(std::size(sizes)); ++i) {
        const int w = sizes[i].width, h = sizes[i].height;
        const Frame in = PictureAt(i, 0, 320, 240), in2 = PictureAt(i, 1, 320, 240);
        const Frame large1 = PictureAt(i, 0, w, h), large2 = PictureAt(i, 1, w, h);
        Frame a, b;
        ASSERT_EQ(steady.Step(i, 320, 240, KeysBefore(i), &a, &in, &in2), 1);
        ASSERT_EQ(changing.Step(i, w, h, KeysBefore(i), &b, &large1, &large2), 1);
        const double psnr =
            Psnr(AreaAverage(a, 320, 240, 320, 240), AreaAverage(b, w, h, 320, 240));
        // Feedback's trail, once it went through 321x241, keeps that size's agreement.
        const bool feedback = std::string(deliverable) == "feedback";
        if (w == 320 && h == 240 && !feedback)
          EXPECT_EQ(a, b) << "frame " << i;
        else
          EXPECT_GE(psnr, feedback ? 20.0 : MinPsnr(w, h))
              << "frame " << i << " at " << w << "x" << h;
      }
    }
    // Whatever sizes its WorkSurface took, nothing of the plug-in's stays after ReleaseDll.
    EXPECT_EQ(LiveSurfaceCount(), surfacesBefore);
  }
}

// Feedback's trail survives a change of size: white, then black frames at other sizes
// fade it one step a frame, as at one size.
TEST(PixelSizeChangeTest, FeedbacksTrailIsKeptAcrossSizes) {
  auto host = FreshHost();
  SizedRun run("feedback", *host);
  ASSERT_TRUE(run.Start());
  const auto channels = [](const Frame& f) {
    std::set<int> levels;
    for (std::uint16_t p : f)
      levels.insert(p >> 11), levels.insert((p >> 6) & 31), levels.insert(p & 31);
    return levels;
  };
  Frame out;
  const Frame white = SolidFrame(0xFFFF);
  ASSERT_EQ(run.Step(0, 320, 240, {}, &out, &white), 1);
  EXPECT_EQ(channels(out), std::set<int>{30});
  int level = 30;
  int index = 1;
  for (const auto& [w, h] : {std::pair{640, 480}, std::pair{321, 241}, std::pair{320, 240}}) {
    const Frame black = SolidFrame(0, w, h);
    ASSERT_EQ(run.Step(index++, w, h, {}, &out, &black), 1);
    EXPECT_EQ(channels(out), std::set<int>{--level}) << w << "x" << h;
  }
}

// A frame whose WorkSurface cannot be had gets the GL plug-ins' answer: the previous
// picture, the call succeeds, and one line on stderr, once; the next frame of that
// size that can be had is drawn.
TEST(PixelFrameSizeLimitsTest, AWorkSurfaceThatCannotBeMadeKeepsThePreviousPicture) {
  for (const char* deliverable : {"feedback", "v_wrapped_slide", "h_wrapped_slide"}) {
    SCOPED_TRACE(deliverable);
    auto host = FreshHost();
    SizedRun run(deliverable, *host);
    ASSERT_TRUE(run.Start());
    Frame first, out;
    const Frame white = SolidFrame(0xFFFF), black = SolidFrame(0, 640, 480);
    ASSERT_EQ(run.Step(0, 320, 240, {}, &first, &white), 1);
    ::testing::internal::CaptureStderr();
    for (int i = 1; i <= 2; ++i) {
      InjectFault(Fault::CreateSurface, 1, 1);  // the test's host surface is made first
      EXPECT_EQ(run.Step(i, 640, 480, {}, &out, &black), 1);
      EXPECT_EQ(out, SolidFrame(first[0], 640, 480)) << "frame " << i;
      ClearFaults();
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(std::string(deliverable) + ": cannot make a 640x480 work surface"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find('\n'), said.size() - 1) << "said more than once: " << said;
    ASSERT_EQ(run.Step(3, 640, 480, {}, &out, &black), 1);
    EXPECT_NE(out, SolidFrame(first[0], 640, 480));
  }
}

}  // namespace
}  // namespace lw::test
