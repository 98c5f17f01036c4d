// Wrapped slides: the rotations against the rule, the offset sequences on the virtual
// clock, the wrap of the position, and the frame through the WorkSurface with its
// failure paths, sizes that differ and a host that calls out of order.
#include "effects/pixel/wrapped_slide.h"

#include <gtest/gtest.h>

#include "lw/platform.h"
#include "lw/plugin/host_objects.h"
#include "pixel_test_support.h"

namespace lw::effects {
namespace {

using test::GuardedFrame;
using test::KeyAt;
using test::MotionCase;
using test::MoveCase;
using test::Rotated;

class RotateTest : public ::testing::TestWithParam<MoveCase> {};

TEST_P(RotateTest, WritesEveryTargetPixelFromTheRotatedSource) {
  const auto [axis, w, h, offset] = GetParam();
  const auto in = test::CountingFrame(w, h);
  GuardedFrame target(std::vector<std::uint16_t>(in.size(), 0));  // black: a missed pixel shows
  const auto source = in;
  if (axis == Axis::Vertical)
    WrapRows(source.data(), target.data(), w, h, offset);
  else
    WrapColumns(source.data(), target.data(), w, h, offset);
  EXPECT_EQ(target.pixels(), Rotated(in, w, h, axis, offset));
  EXPECT_TRUE(target.GuardIntact());
  EXPECT_EQ(source, in) << "the source is only read";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RotateTest,
    ::testing::Values(MoveCase{Axis::Vertical, 320, 240, 0},
                      MoveCase{Axis::Vertical, 320, 240, 229},
                      MoveCase{Axis::Vertical, 320, 240, 239},
                      MoveCase{Axis::Horizontal, 320, 240, 1},
                      MoveCase{Axis::Horizontal, 320, 240, 319},
                      MoveCase{Axis::Horizontal, 7, 3, 5}, MoveCase{Axis::Vertical, 7, 3, 2},
                      MoveCase{Axis::Vertical, 5, 3, 7}, MoveCase{Axis::Horizontal, 5, 2, -1},
                      MoveCase{Axis::Vertical, 1, 1, 0}, MoveCase{Axis::Horizontal, 0, 0, 3}),
    test::MoveCaseName);

TEST(WrapRowsTest, Offset239ShowsEachRowsSuccessorAndRowZeroAtTheBottom) {
  const auto in = test::CountingFrame(320, 240);
  std::vector<std::uint16_t> out(in.size());
  WrapRows(in.data(), out.data(), 320, 240, 239);
  for (int y = 0; y < 239; ++y)
    ASSERT_TRUE(std::equal(&out[y * 320], &out[y * 320 + 320], &in[(y + 1) * 320])) << y;
  EXPECT_TRUE(std::equal(&out[239 * 320], &out[240 * 320], &in[0]));
}

TEST(ScrollPositionTest, WrapsIntoZeroToSpan) {
  struct Case {
    std::int32_t moved;
    std::int32_t wrapped;
  };
  const Case cases[] = {
      {1040, 40}, {-40, 960},        {-1000, 1000},         {1000, 1000},
      {0, 0},     {2000, 0},         {-2040, 960},          {1001, 1},
      {-1, 999},  {2147483647, 647}, {-2147483647 - 1, 352}};  // 1000 - (2^31 mod 1000)
  for (const Case& c : cases) EXPECT_EQ(WrapScrollPosition(c.moved, 1000), c.wrapped) << c.moved;
}

class WrappedSequenceTest : public ::testing::TestWithParam<MotionCase> {};

TEST_P(WrappedSequenceTest, AppliesTheOffsetsOfTheElapsedTime) {
  EXPECT_EQ(test::AppliedOffsets(GetParam(), AdvanceWrappedSlide), GetParam().offsets);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WrappedSequenceTest,
    ::testing::Values(
        // The first step takes the position from 0 to -40, which wraps to 960.
        MotionCase{"v_40ms", &kVerticalAxis, 25, {}, {0, 229, 219, 210, 200, 191}},
        MotionCase{"h_40ms_after_up", &kHorizontalAxis, 25, {{0, 200}}, {0, 12, 25, 38, 51, 63}},
        MotionCase{"v_30fps", &kVerticalAxis, 30, {}, {0, 231, 222, 215, 207, 199}},
        // Down reverses from where the scroll stands, and the position wraps past 1000.
        MotionCase{"v_down_reverses",
                   &kVerticalAxis,
                   25,
                   {{3, 208}},
                   {0, 229, 219, 210, 219, 229, 239, 9}},
        MotionCase{"v_30fps_down", &kVerticalAxis, 30, {{3, 208}}, {0, 231, 222, 215, 222, 231}},
        MotionCase{"h_up_reverses", &kHorizontalAxis, 25, {{1, 200}}, {0, 306, 319, 12, 25}},
        MotionCase{"h_30fps_up", &kHorizontalAxis, 30, {{1, 200}}, {0, 308, 0, 10, 21, 32}},
        MotionCase{
            "h_down_keeps_going", &kHorizontalAxis, 25, {{1, 208}, {2, 7}}, {0, 306, 293, 280}},
        // No play, and the first frame reads the clock at 3,000,000,000: the elapsed time
        // is -1,294,967,296 in 32 bits, the position 1,294,967,296, which wraps to 296.
        MotionCase{"v_no_play_first_frame_at_3e9",
                   &kVerticalAxis,
                   25,
                   {},
                   {0, 70, 61, 51, 42},
                   2999999960,
                   false},
        MotionCase{"h_no_play_first_frame_at_3e9",
                   &kHorizontalAxis,
                   25,
                   {},
                   {0, 94, 81, 68, 56},
                   2999999960,
                   false},
        // At 4,294,967,000 the elapsed time is -296: the position 296 again.
        MotionCase{"v_no_play_first_frame_at_4294967000",
                   &kVerticalAxis,
                   25,
                   {},
                   {0, 70, 61, 51, 42},
                   4294966960,
                   false},
        // At 2^31 the position is the most negative 32-bit value; it wraps to 1000 - 648.
        MotionCase{"v_no_play_first_frame_at_2p31",
                   &kVerticalAxis,
                   25,
                   {},
                   {0, 84, 74, 65, 55},
                   2147483608,
                   false},
        // Play at 0xFFFFFFC3: the clock passes 0 before frame 1; the steps stay 40 ms.
        MotionCase{"h_play_before_the_clock_wraps",
                   &kHorizontalAxis,
                   25,
                   {{0, 200}},
                   {0, 12, 25, 38, 51, 63},
                   0xFFFFFFC3},
        MotionCase{"v_down_after_the_clock_wraps",
                   &kVerticalAxis,
                   25,
                   {{2, 208}},
                   {0, 229, 219, 229, 239, 9},
                   0xFFFFFFC3},
        // ReleaseDll and CeateDll before frame 3, no play: the position (40) stays, the
        // offset restarts at 0 and the direction is the plug-in's own again.
        MotionCase{"v_recreated_without_play",
                   &kVerticalAxis,
                   25,
                   {{1, 208}},
                   {0, 229, 239, 0, 0, 229},
                   1000,
                   true,
                   3},
        MotionCase{"h_recreated_without_play",
                   &kHorizontalAxis,
                   25,
                   {{1, 200}},
                   {0, 306, 319, 0, 0, 306},
                   1000,
                   true,
                   3}),
    test::MotionCaseName);

// The frame as the plug-in runs it, with this process's own WorkSurface and motion.
class WrappedFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = test::FreshHost();
    TheWrappedSlideMotion() = SlideMotion{};
  }
  void TearDown() override {
    plugin::ReleaseSurfaces();
    TheWrappedSlideMotion() = SlideMotion{};
  }
  // CeateDll and play at `t`.
  void StartAt(const SlideAxis& axis, std::uint32_t t) {
    ASSERT_EQ(WrappedSlideCreate(axis), 1);
    SetVirtualClock(t);
    WrappedSlidePlay();
  }
  std::vector<std::uint16_t> Read(const host::HostSurface& s) {
    std::vector<std::uint16_t> out(std::size_t{s.width()} * s.height());
    s.Read(out.data());
    return out;
  }

  std::unique_ptr<host::HostEnvironment> host_;
};

TEST_F(WrappedFrameTest, FramesScrollThroughTheWorkSurfaceWithNoBlackBand) {
  StartAt(kVerticalAxis, 1000);
  host::HostSurface surface(host_->directDraw(), 320, 240);
  const int expected[] = {0, 229, 219};
  for (int i = 0; i < 3; ++i) {
    const auto in = test::CountingFrame(320, 240, static_cast<std::uint16_t>(i));
    surface.Write(in.data());
    SetVirtualClock(1040 + 40 * i);
    ASSERT_EQ(WrappedSlideEffectOut(kVerticalAxis, surface.get()), 1);
    const auto out = Read(surface);
    EXPECT_EQ(out, Rotated(in, 320, 240, Axis::Vertical, expected[i])) << "frame " << i;
    EXPECT_EQ(std::count(out.begin(), out.end(), 0), 0) << "frame " << i;
  }
}

// The WorkSurface follows the host's size and the picture is rotated by the offset (in
// 320x240 units) scaled to the extent; the motion goes on as at 320x240.
// An empty surface, whose WorkSurface cannot be made, leaves the scroll standing.
TEST_F(WrappedFrameTest, HostsOfOtherSizesScrollAtTheirSize) {
  StartAt(kHorizontalAxis, 1000);
  struct Size {
    std::uint32_t width, height;
  };
  std::uint32_t t = 1000;
  ::testing::internal::CaptureStderr();
  for (const Size size : {Size{320, 240}, Size{160, 120}, Size{1, 1}, Size{321, 240}, Size{0, 0},
                          Size{320, 239}, Size{1920, 2}}) {
    const int w = static_cast<int>(size.width), h = static_cast<int>(size.height);
    host::HostSurface surface(host_->directDraw(), size.width, size.height);
    const auto picture = test::CountingFrame(w, h);
    surface.Write(picture.data());
    const SlideMotion before = TheWrappedSlideMotion();
    SetVirtualClock(t += 40);
    EXPECT_EQ(WrappedSlideEffectOut(kHorizontalAxis, surface.get()), 1);
    if (w == 0) {
      EXPECT_EQ(TheWrappedSlideMotion().position, before.position);
      EXPECT_EQ(TheWrappedSlideMotion().lastTime, before.lastTime);
      continue;
    }
    EXPECT_EQ(Read(surface), Rotated(picture, w, h, Axis::Horizontal,
                                     static_cast<int>(test::LandsOn(before.offset, w, 320))))
        << w << "x" << h;
    EXPECT_EQ(TheWrappedSlideMotion().lastTime, t);
    EXPECT_EQ(TheWrappedSlideMotion().offset, 319 * TheWrappedSlideMotion().position / 1000);
  }
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("0x0"), std::string::npos);
}

TEST_F(WrappedFrameTest, FailingLocks) {
  StartAt(kVerticalAxis, 1000);
  host::HostSurface surface(host_->directDraw(), 320, 240);
  const auto first = test::CountingFrame(320, 240, 0), second = test::CountingFrame(320, 240, 7);
  surface.Write(first.data());
  SetVirtualClock(1040);
  ASSERT_EQ(WrappedSlideEffectOut(kVerticalAxis, surface.get()), 1);
  const SlideMotion before = TheWrappedSlideMotion();

  // The host surface: 0, nothing touched, no advance.
  surface.Write(second.data());
  SetVirtualClock(1080);
  InjectFault(Fault::Lock, 1);
  EXPECT_EQ(WrappedSlideEffectOut(kVerticalAxis, surface.get()), 0);
  EXPECT_EQ(Read(surface), second);
  EXPECT_EQ(TheWrappedSlideMotion().position, before.position);

  // The WorkSurface: 1, the previous output again, no advance.
  InjectFault(Fault::Lock, 1, 1);
  EXPECT_EQ(WrappedSlideEffectOut(kVerticalAxis, surface.get()), 1);
  EXPECT_EQ(Read(surface), first);
  EXPECT_EQ(TheWrappedSlideMotion().position, before.position);
  EXPECT_EQ(TheWrappedSlideMotion().offset, before.offset);
}

TEST_F(WrappedFrameTest, PlayClearsTheWorkSurfaceAndRestartsUnrotated) {
  StartAt(kVerticalAxis, 1000);
  host::HostSurface surface(host_->directDraw(), 320, 240);
  const auto in = test::CountingFrame(320, 240);
  for (int i = 0; i < 3; ++i) {
    surface.Write(in.data());
    SetVirtualClock(1040 + 40 * i);
    WrappedSlideEffectOut(kVerticalAxis, surface.get());
  }
  SetVirtualClock(3000);
  WrappedSlidePlay();
  EXPECT_EQ(TheWrappedSlideMotion().offset, 0);
  EXPECT_EQ(TheWrappedSlideMotion().position, 0);
  EXPECT_EQ(TheWrappedSlideMotion().lastTime, 3000u);
  // With the WorkSurface locked away the host receives it as play left it: black.
  surface.Write(in.data());
  InjectFault(Fault::Lock, 1, 1);
  SetVirtualClock(3040);
  ASSERT_EQ(WrappedSlideEffectOut(kVerticalAxis, surface.get()), 1);
  EXPECT_EQ(Read(surface), std::vector<std::uint16_t>(in.size(), 0));
  surface.Write(in.data());
  ASSERT_EQ(WrappedSlideEffectOut(kVerticalAxis, surface.get()), 1);
  EXPECT_EQ(Read(surface), in) << "the first frame after play is a plain copy";
}

TEST_F(WrappedFrameTest, RecreationWithoutPlayKeepsThePositionAndCopiesTheNextFramePlainly) {
  StartAt(kVerticalAxis, 1000);
  WrappedSlideKey(plugin::kKeyDown);
  host::HostSurface surface(host_->directDraw(), 320, 240);
  const auto in = test::CountingFrame(320, 240);
  surface.Write(in.data());
  SetVirtualClock(1040);
  ASSERT_EQ(WrappedSlideEffectOut(kVerticalAxis, surface.get()), 1);
  ASSERT_EQ(TheWrappedSlideMotion().position, 40);
  ASSERT_EQ(TheWrappedSlideMotion().offset, 9);
  const auto surfaces = LiveSurfaceCount();

  // ReleaseDll, then CeateDll, and no play: the position and the clock origin stay, the
  // offset and the direction are set again, and the new WorkSurface replaces the old one.
  plugin::ReleaseSurfaces();
  ASSERT_EQ(WrappedSlideCreate(kVerticalAxis), 1);
  EXPECT_EQ(LiveSurfaceCount(), surfaces);
  EXPECT_EQ(TheWrappedSlideMotion().position, 40);
  EXPECT_EQ(TheWrappedSlideMotion().lastTime, 1040u);
  EXPECT_EQ(TheWrappedSlideMotion().offset, 0);
  EXPECT_EQ(TheWrappedSlideMotion().direction, 1);

  // The new WorkSurface was never cleared, but offset 0 overwrites all of it: the host
  // gets its own frame back, and the scroll moves up from 40.
  const auto next = test::CountingFrame(320, 240, 5);
  surface.Write(next.data());
  SetVirtualClock(1080);
  ASSERT_EQ(WrappedSlideEffectOut(kVerticalAxis, surface.get()), 1);
  EXPECT_EQ(Read(surface), next);
  EXPECT_EQ(TheWrappedSlideMotion().position, 0);
}

TEST_F(WrappedFrameTest, CallsWithoutAWorkSurfaceChangeNothing) {
  // Before CeateDll, after ReleaseDll, and after a CeateDll that found no DirectDraw
  // object: the host broke the calling order.
  host::HostSurface surface(host_->directDraw(), 320, 240);
  const auto in = test::CountingFrame(320, 240);
  surface.Write(in.data());
  auto expectNothing = [&](const char* when) {
    const SlideMotion before = TheWrappedSlideMotion();
    SetVirtualClock(9000);
    EXPECT_EQ(WrappedSlideEffectOut(kVerticalAxis, surface.get()), 0) << when;
    WrappedSlidePlay();
    EXPECT_EQ(Read(surface), in) << when;
    EXPECT_EQ(TheWrappedSlideMotion().position, before.position) << when;
    EXPECT_EQ(TheWrappedSlideMotion().lastTime, before.lastTime) << when;
  };
  expectNothing("before CeateDll");
  StartAt(kVerticalAxis, 1000);
  plugin::ReleaseSurfaces();
  expectNothing("after ReleaseDll");
  RegReset();
  plugin::TheHostObjects() = plugin::HostObjects{};
  EXPECT_EQ(WrappedSlideCreate(kHorizontalAxis), 0);
  EXPECT_EQ(TheWrappedSlideMotion().direction, 0) << "set up before the surface is made";
  EXPECT_EQ(TheWrappedSlideMotion().span, 1000);
  expectNothing("after a failed CeateDll");
}

}  // namespace
}  // namespace lw::effects
