// The GL plug-ins on host frames other than 320 by 240: the same picture drawn at the
// host's size. Each frame at W x H is compared with the 320 by 240 frame of the same
// moment, both area-averaged to 160 by 120; a picture passed through, or mapped onto
// the wrong part of the texture, lands far below the threshold.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frame_compare.h"
#include "gl_frames.h"
#include "harness.h"
#include "lw/clock.h"
#include "lw/faults.h"
#include "sized_run.h"

namespace lw::test {
namespace {

constexpr int kAveragedWidth = 160, kAveragedHeight = 120;

// Each picture area-averaged onto a kAveragedWidth x kAveragedHeight grid.
std::vector<double> AreaAverage(const Frame& frame, int width, int height) {
  return test::AreaAverage(frame, width, height, kAveragedWidth, kAveragedHeight);
}

// The agreement asked of a frame at `width` x `height` with the 320x240 one. Where the
// size is a whole multiple of 320x240 the two pictures differ only in detail; a 16:9
// frame gets the test pattern drawn in other proportions, and an odd size a grid that
// does not divide evenly, so there the bar is lower, still far above the 3-14 dB of a
// picture passed through or mapped onto the wrong part of the texture.
double MinPsnr(int width, int height) {
  return width % 320 == 0 && height % 240 == 0 && width / 320 == height / 240 ? 24.0 : 20.0;
}

// The keys of the clip: presses of both arrows while the picture moves.
std::vector<std::uint32_t> KeysBefore(int frame) {
  switch (frame) {
    case 2:
      return {200};
    case 5:
      return {208};
    case 8:
      return {200, 200};
    default:
      return {};
  }
}

class GlFrameSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(GlFrameSizeTest, EveryFrameShowsThePictureOfThe320By240Frame) {
  const SizeCase& c = GetParam();
  auto host = FreshHost();
  SizedRun small(c.deliverable, *host), large(c.deliverable, *host);
  ASSERT_TRUE(small.Start());
  ASSERT_TRUE(large.Start());
  constexpr int kFrames = 12;
  double worst = 99;
  for (int i = 0; i < kFrames; ++i) {
    Frame a, b;
    ASSERT_EQ(small.Step(i, 320, 240, KeysBefore(i), &a), 1);
    ASSERT_EQ(large.Step(i, c.width, c.height, KeysBefore(i), &b), 1) << "frame " << i;
    const double psnr = Psnr(AreaAverage(a, 320, 240), AreaAverage(b, c.width, c.height));
    worst = std::min(worst, psnr);
    EXPECT_GE(psnr, MinPsnr(c.width, c.height)) << "frame " << i;
  }
  // Passed through, the input itself would be far from the effect's picture.
  Frame drawn, input = PatternFrame(c.width, c.height, kFrames);
  ASSERT_EQ(large.Step(kFrames, c.width, c.height, {}, &drawn), 1);
  EXPECT_LT(Psnr(AreaAverage(drawn, c.width, c.height), AreaAverage(input, c.width, c.height)),
            20.0);
  RecordProperty("worst_psnr_db", std::to_string(worst));
}

INSTANTIATE_TEST_SUITE_P(Sizes, GlFrameSizeTest,
                         ::testing::Values(SizeCase{"gl_room", 640, 480},
                                           SizeCase{"gl_room", 1280, 960},
                                           SizeCase{"gl_room", 1920, 1080},
                                           SizeCase{"gl_room", 321, 241},
                                           SizeCase{"gl_mulch_cylinder", 640, 480},
                                           SizeCase{"gl_mulch_cylinder", 1280, 960},
                                           SizeCase{"gl_mulch_cylinder", 1920, 1080},
                                           SizeCase{"gl_mulch_cylinder", 321, 241},
                                           SizeCase{"gl_split_mulch_rotation", 640, 480},
                                           SizeCase{"gl_planes", 640, 480}),
                         CaseName);

class GlSizeChangeTest : public ::testing::TestWithParam<const char*> {};

// A host that changes its frame size between frames: the picture follows, and back at
// 320 by 240 it is byte for byte the picture of a host that never changed.
TEST_P(GlSizeChangeTest, FollowsTheHostAndComesBackExactly) {
  auto host = FreshHost();
  SizedRun steady(GetParam(), *host), changing(GetParam(), *host);
  ASSERT_TRUE(steady.Start());
  ASSERT_TRUE(changing.Start());
  const struct {
    int width, height;
  } sizes[] = {{320, 240}, {640, 480}, {321, 241}, {320, 240}, {1280, 720}, {320, 240}};
  for (int i = 0; i < static_cast<int>(std::size(sizes)); ++i) {
    Frame a, b;
    ASSERT_EQ(steady.Step(i, 320, 240, KeysBefore(i), &a), 1);
    ASSERT_EQ(changing.Step(i, sizes[i].width, sizes[i].height, KeysBefore(i), &b), 1);
    if (sizes[i].width == 320 && sizes[i].height == 240)
      EXPECT_EQ(a, b) << "frame " << i;
    else
      EXPECT_GE(Psnr(AreaAverage(a, 320, 240), AreaAverage(b, sizes[i].width, sizes[i].height)),
                MinPsnr(sizes[i].width, sizes[i].height))
          << "frame " << i << " at " << sizes[i].width << "x" << sizes[i].height;
  }
}

INSTANTIATE_TEST_SUITE_P(Plugins, GlSizeChangeTest,
                         ::testing::ValuesIn(BuiltPluginNames(plugin::Family::Gl)));

// Frames outside 16x16 to the driver's limit: the previous picture stays where it was
// drawn, the call succeeds, and one line on stderr says why.
TEST(GlFrameSizeLimitsTest, UnusableSizesKeepThePreviousPictureAndSaySoOnce) {
  auto host = FreshHost();
  SizedRun run("gl_room", *host);
  ASSERT_TRUE(run.Start());
  Frame first;
  ASSERT_EQ(run.Step(0, 320, 240, {}, &first), 1);
  ::testing::internal::CaptureStderr();
  Frame tiny, wide;
  const Frame grey = SolidFrame(0x8410, 15, 15);
  EXPECT_EQ(run.Step(1, 15, 15, {}, &tiny, &grey), 1);
  const Frame wideInput = SolidFrame(0x8410, 16000, 16);
  EXPECT_EQ(run.Step(2, 16000, 16, {}, &wide, &wideInput), 1);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("cannot draw on a 15x15 frame"), std::string::npos) << said;
  EXPECT_EQ(said.find("16000x16"), std::string::npos) << "said more than once: " << said;
  // The wide frame's top-left corner holds the first frame's picture (its top 16 rows).
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 320; ++x)
      ASSERT_EQ(wide[static_cast<std::size_t>(y) * 16000 + x],
                first[static_cast<std::size_t>(y) * 320 + x])
          << x << "," << y;
}

// A renderer that could not be set up writes its notice on frames of any size.
TEST(GlFrameSizeLimitsTest, TheFailureNoticeIsDrawnOnAnySize) {
  for (const auto& [w, h] : {std::pair{640, 480}, std::pair{1920, 1080}, std::pair{16, 16}}) {
    auto host = FreshHost();
    InjectFault(Fault::CreateContext, 1);
    SizedRun run("gl_flat_move", *host);
    ASSERT_TRUE(run.Start());
    const Frame grey = SolidFrame(0x8410, w, h);
    Frame out;
    EXPECT_EQ(run.Step(0, w, h, {}, &out, &grey), 0);
    // Black and amber at the top left, the rest untouched.
    int amber = 0, black = 0;
    for (int y = 0; y < std::min(h, 16); ++y)
      for (int x = 0; x < std::min(w, 200); ++x) {
        const Rgb p = ToRgb(out[static_cast<std::size_t>(y) * w + x]);
        amber += p.r > 120 && p.g > 80 && p.b < 40;
        black += p.r == 0 && p.g == 0 && p.b == 0;
      }
    EXPECT_GT(black, 0) << w << "x" << h;
    if (w > 16) {
      EXPECT_GT(amber, 10) << w << "x" << h;
    }
    if (w > 200) {
      EXPECT_EQ(out.back(), 0x8410) << w << "x" << h;
    }
    ClearFaults();
  }
}

}  // namespace
}  // namespace lw::test
