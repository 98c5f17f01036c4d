// Interlaced composition: the bands for several heights, and the frame. Sizes that
// differ and failing locks are in the failure catalogue.
#include "effects/pixel/interlaced_composition.h"

#include <gtest/gtest.h>

#include "lw/platform.h"
#include "pixel_test_support.h"

namespace lw::effects {
namespace {

using test::GuardedFrame;

// Rows that come from the second source: in 320x240 units the first two of every group
// of four, each row of the 320x240 picture landing where it does on the frame.
bool FromSecond(int y, int height) {
  for (int v = 0; v < 240; v += 4)
    if (y >= test::LandsOn(v, height, 240) && y < test::LandsOn(v + 2, height, 240)) return true;
  return false;
}

struct BandCase {
  int width, height;
  int rowsFromSecond;
};

class InterlaceRowsTest : public ::testing::TestWithParam<BandCase> {};

TEST_P(InterlaceRowsTest, TheFirstHalfOfEveryGroupOfFour320By240RowsComesFromTheSecond) {
  const auto [w, h, rowsFromSecond] = GetParam();
  const auto first = test::CountingFrame(w, h, 0), second = test::CountingFrame(w, h, 30000);
  GuardedFrame target(first);
  const auto source = second;
  InterlaceRows(target.data(), source.data(), w, h);
  const auto out = target.pixels();
  int counted = 0;
  for (int y = 0; y < h; ++y) {
    const auto& expected = FromSecond(y, h) ? second : first;
    counted += FromSecond(y, h);
    for (int x = 0; x < w; ++x) ASSERT_EQ(out[y * w + x], expected[y * w + x]) << "row " << y;
  }
  EXPECT_EQ(counted, rowsFromSecond);
  EXPECT_TRUE(target.GuardIntact());
  EXPECT_EQ(source, second) << "the second source is only read";
}

INSTANTIATE_TEST_SUITE_P(
    Heights, InterlaceRowsTest,
    // Below 240 rows each row shows the 320x240 row its centre
    // falls in: at 6 rows (centres 20, 60, ... in 240 units) every
    // one lies in a band of the second source.
    ::testing::Values(BandCase{320, 240, 120}, BandCase{320, 480, 240}, BandCase{320, 1080, 540},
                      BandCase{321, 241, 121}, BandCase{320, 120, 60}, BandCase{320, 6, 6},
                      BandCase{320, 3, 3}, BandCase{7, 9, 6}, BandCase{1, 1, 1}, BandCase{0, 0, 0}),
    [](const auto& info) {
      return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
    });

class CompositionFrameTest : public ::testing::Test {
 protected:
  void SetUp() override { host_ = test::FreshHost(); }

  // Writes a frame into each surface, runs the composition, returns the first surface.
  std::vector<std::uint16_t> Compose(host::HostSurface& first, host::HostSurface& second) {
    firstIn_ =
        test::CountingFrame(static_cast<int>(first.width()), static_cast<int>(first.height()), 0);
    secondIn_ = test::CountingFrame(static_cast<int>(second.width()),
                                    static_cast<int>(second.height()), 30000);
    first.Write(firstIn_.data());
    second.Write(secondIn_.data());
    EXPECT_EQ(kInterlacedCompositionHooks.compositionOut(first.get(), second.get()), 1);
    std::vector<std::uint16_t> out(firstIn_.size()), secondOut(secondIn_.size());
    first.Read(out.data());
    second.Read(secondOut.data());
    EXPECT_EQ(secondOut, secondIn_) << "the second surface is only read";
    return out;
  }

  std::unique_ptr<host::HostEnvironment> host_;
  std::vector<std::uint16_t> firstIn_, secondIn_;
};

TEST_F(CompositionFrameTest, InterleavesTwoSurfacesOfOneSize) {
  host::HostSurface first(host_->directDraw(), 320, 240), second(host_->directDraw(), 320, 240);
  const auto out = Compose(first, second);
  auto expected = firstIn_;
  InterlaceRows(expected.data(), secondIn_.data(), 320, 240);
  EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace lw::effects
