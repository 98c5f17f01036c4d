// The pixel plug-ins end to end through fxhost render: raw frames in, raw frames out.
// Every expected frame is formed here, pixel by pixel from the effect's rule with
// offsets and channel values worked out by hand, never with the effect's own code, so a
// fault in the effect fails these tests too.
#include <gtest/gtest.h>

#include <array>

#include "pixel_test_support.h"

namespace lw::effects {
namespace {

constexpr int kW = 320, kH = 240;
constexpr std::size_t kFrame = std::size_t{kW} * kH;

// Renders `deliverable` over raw input frames (the last one repeats) and returns the
// output frames; `extra` holds the options beyond input, output and frame count.
std::vector<std::vector<std::uint16_t>> Render(const std::string& deliverable,
                                               const std::vector<std::vector<std::uint16_t>>& in,
                                               int frames, const std::string& extra,
                                               const std::vector<std::vector<std::uint16_t>>& in2 = {}) {
  const auto dir = test::TempDir();
  test::WriteRaw(dir / "in.raw", in);
  std::string args = "render " + deliverable + " --input raw:" + (dir / "in.raw").string() +
                     " --output " + (dir / "out.raw").string() + " --frames " +
                     std::to_string(frames) + " --original-host --no-progress " + extra;
  if (!in2.empty()) {
    test::WriteRaw(dir / "in2.raw", in2);
    args += " --input2 raw:" + (dir / "in2.raw").string();
  }
  const auto r = test::RunFxhost(args);
  EXPECT_EQ(r.exitCode, 0) << args << "\n" << r.output;
  const auto all = test::ReadRaw(dir / "out.raw");
  std::vector<std::vector<std::uint16_t>> out;
  for (std::size_t at = 0; at + kFrame <= all.size(); at += kFrame)
    out.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(at),
                     all.begin() + static_cast<std::ptrdiff_t>(at + kFrame));
  EXPECT_EQ(out.size(), static_cast<std::size_t>(frames)) << args;
  return out;
}

std::vector<std::vector<std::uint16_t>> CountingFrames(std::uint16_t seed, std::uint16_t step) {
  std::vector<std::vector<std::uint16_t>> frames;
  for (int i = 0; i < 3; ++i)
    frames.push_back(test::CountingFrame(kW, kH, static_cast<std::uint16_t>(seed + step * i)));
  return frames;
}

// The slides: the offset each frame applies, and the picture moved by it.
struct SlideRender {
  const char* name;
  const char* deliverable;
  bool wraps;  // a wrapped slide: rotated rather than shifted
  Axis axis;
  const char* options;
  std::vector<std::int32_t> offsets;
};

class SlideRenderTest : public ::testing::TestWithParam<SlideRender> {};

TEST_P(SlideRenderTest, AppliesTheOffsetsOfTheElapsedTime) {
  const SlideRender& c = GetParam();
  const auto in = CountingFrames(0, 1000);
  const auto out = Render(c.deliverable, in, static_cast<int>(c.offsets.size()), c.options);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto& frame = in[std::min<std::size_t>(i, 2)];
    const auto expected = c.wraps ? test::Rotated(frame, kW, kH, c.axis, c.offsets[i])
                                  : test::Shifted(frame, kW, kH, c.axis, c.offsets[i]);
    EXPECT_TRUE(out[i] == expected) << "frame " << i << ", offset " << c.offsets[i];
  }
}

// 25 frames a second unless --fps says otherwise: the clock moves 40 ms a frame, and the
// first frame reads it at the clock start + 40.
INSTANTIATE_TEST_SUITE_P(
    Plugins, SlideRenderTest,
    ::testing::Values(
        SlideRender{"v_slide_key_464_is_down", "v_slide", false, Axis::Vertical,
                    "--keys 464@4", {0, -9, -19, -28, -38, -28, -18}},
        SlideRender{"v_slide_30fps_rgb555", "v_slide", false, Axis::Vertical,
                    "--fps 30 --pixel-format rgb555 --keys down@3", {0, -7, -16, -23, -16, -7}},
        SlideRender{"h_slide_up", "h_slide", false, Axis::Horizontal, "--keys up@2",
                    {0, -12, -25, -12, 0, 12}},
        SlideRender{"h_slide_30fps", "h_slide", false, Axis::Horizontal,
                    "--fps 30 --keys up@2", {0, -10, -21, -10, 0, 10}},
        SlideRender{"v_wrapped_slide_down", "v_wrapped_slide", true, Axis::Vertical,
                    "--keys down@3", {0, 229, 219, 210, 219, 229, 239, 9}},
        SlideRender{"v_wrapped_slide_30fps_rgb555", "v_wrapped_slide", true, Axis::Vertical,
                    "--fps 30 --pixel-format rgb555 --keys down@3", {0, 231, 222, 215, 222, 231}},
        SlideRender{"h_wrapped_slide_up", "h_wrapped_slide", true, Axis::Horizontal,
                    "--keys up@1", {0, 306, 319, 12, 25}},
        SlideRender{"h_wrapped_slide_30fps_key_456_is_up", "h_wrapped_slide", true,
                    Axis::Horizontal, "--fps 30 --keys 456@1", {0, 308, 0, 10, 21, 32}},
        // No play and a first clock reading of 3,000,000,000: in 32 bits the elapsed time
        // is -1,294,967,296, and the position wraps to -704 (slides) or 296 (wrapped).
        SlideRender{"v_slide_no_play_at_3e9", "v_slide", false, Axis::Vertical,
                    "--play-at none --clock-start 2999999960", {0, -168, -184, -201, -221}},
        SlideRender{"h_slide_no_play_at_3e9", "h_slide", false, Axis::Horizontal,
                    "--play-at none --clock-start 2999999960", {0, -224, -253, -286, 312}},
        SlideRender{"v_wrapped_slide_no_play_at_3e9", "v_wrapped_slide", true, Axis::Vertical,
                    "--play-at none --clock-start 2999999960", {0, 70, 61, 51, 42}},
        // A first reading of 4,294,967,000: the elapsed time is -296.
        SlideRender{"v_slide_no_play_at_4294967000", "v_slide", false, Axis::Vertical,
                    "--play-at none --clock-start 4294966960", {0, 70, 60, 49, 39}},
        SlideRender{"h_wrapped_slide_no_play_at_4294967000", "h_wrapped_slide", true,
                    Axis::Horizontal, "--play-at none --clock-start 4294966960",
                    {0, 94, 81, 68, 56}},
        // A first reading of 2^31: the position is the most negative 32-bit value.
        SlideRender{"v_slide_no_play_at_2p31", "v_slide", false, Axis::Vertical,
                    "--play-at none --clock-start 2147483608", {0, 84, 72, 62, 51}},
        // Play at 0xFFFFFFC3: the clock passes 0 before frame 1 and the motion carries on.
        SlideRender{"h_slide_across_the_clock_wrap", "h_slide", false, Axis::Horizontal,
                    "--clock-start 4294967235", {0, -12, -25, -38, -51, -64}},
        SlideRender{"v_wrapped_slide_across_the_clock_wrap", "v_wrapped_slide", true,
                    Axis::Vertical, "--clock-start 4294967235 --keys down@2",
                    {0, 229, 219, 229, 239, 9}}),
    [](const auto& info) { return std::string(info.param.name); });

// Feedback: per channel, s the incoming value and f the previous output (both 5 bits),
// the new value is (s * s + f * (31 - s)) / 32, rounded down; play clears f to 0 before
// frame 0. Three sequences of incoming values and their outputs, worked out by hand.
struct ChannelRun {
  std::array<int, 4> in, out;
};
constexpr ChannelRun kFadeOut{{31, 0, 0, 0}, {30, 29, 28, 27}};     // white, then black
constexpr ChannelRun kMixed{{16, 20, 8, 0}, {8, 15, 12, 11}};       // 8*11+400 = 488 -> 15
constexpr ChannelRun kFaint{{31, 1, 1, 31}, {30, 28, 26, 30}};      // 30*30+1 = 901 -> 28

// A pixel from three 5-bit channels. In RGB565 the incoming green carries an extra low
// bit (set here, as 63 is for 31) that the blend drops and writes back as 0; in RGB555
// the incoming bit 15 is set and the output's is 0.
std::uint16_t Pack(bool rgb555, int r, int g, int b, bool incoming) {
  if (rgb555) return static_cast<std::uint16_t>((incoming ? 0x8000 : 0) | r << 10 | g << 5 | b);
  return static_cast<std::uint16_t>(r << 11 | (g << 6) | (incoming ? 1 << 5 : 0) | b);
}

class FeedbackRenderTest : public ::testing::TestWithParam<const char*> {};

TEST_P(FeedbackRenderTest, BlendsEachChannelByItsBrightness) {
  const bool rgb555 = std::string(GetParam()) == "rgb555";
  // Even pixels take the runs as red, green, blue; odd ones in another order, so a
  // channel read or written in the wrong place shows.
  auto frame = [&](int i, bool incoming) {
    auto pick = [&](const ChannelRun& run) { return incoming ? run.in[i] : run.out[i]; };
    std::vector<std::uint16_t> f(kFrame);
    for (std::size_t p = 0; p < kFrame; ++p)
      f[p] = p % 2 == 0 ? Pack(rgb555, pick(kFadeOut), pick(kMixed), pick(kFaint), incoming)
                        : Pack(rgb555, pick(kFaint), pick(kFadeOut), pick(kMixed), incoming);
    return f;
  };
  std::vector<std::vector<std::uint16_t>> in;
  for (int i = 0; i < 4; ++i) in.push_back(frame(i, true));
  const auto out = Render("feedback", in, 4, std::string("--keys up@1,down@2 --pixel-format ") +
                                               GetParam());
  for (std::size_t i = 0; i < out.size(); ++i)
    EXPECT_TRUE(out[i] == frame(static_cast<int>(i), false)) << "frame " << i;
}

INSTANTIATE_TEST_SUITE_P(Layouts, FeedbackRenderTest, ::testing::Values("rgb565", "rgb555"));

// The composition: in every group of four rows the first two come from the second
// source, the other two stay the first's.
TEST(CompositionRenderTest, InterleavesTwoRowBandsOfTheSecondSource) {
  const auto first = CountingFrames(0, 1000), second = CountingFrames(40000, 777);
  const auto out = Render("interlaced_composition", first, 4, "--keys up@1,down@2", second);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::size_t k = std::min<std::size_t>(i, 2);
    for (int y = 0; y < kH; ++y) {
      const auto& source = y % 4 < 2 ? second[k] : first[k];
      ASSERT_TRUE(std::equal(source.begin() + y * kW, source.begin() + (y + 1) * kW,
                             out[i].begin() + y * kW))
          << "frame " << i << ", row " << y;
    }
  }
}

}  // namespace
}  // namespace lw::effects
