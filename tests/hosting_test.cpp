// The hosting layer every adapter stands on: the clock rule in both its modes, and a
// hosted plug-in driven as adapters drive it (strided rows, size and format changes,
// events from another thread, a plug-in that refuses), compared with fxhost's own run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <latch>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "lw/ddraw.h"
#include "lw/faults.h"
#include "lw/host/frames.h"
#include "lw/host/io.h"
#include "lw/host/render.h"
#include "lw/hosting/frame_clock.h"
#include "lw/hosting/hosted_plugin.h"
#include "lw/hosting/plugin_record.h"

namespace lw::test {
namespace {

using hosting::FrameClock;
using hosting::HostedPlugin;

// --- The clock ---

TEST(HostingClock, MeasuredStepsFollowTheHostsFrameTimes) {
  struct Case {
    const char* what;
    std::vector<double> hostMs;
    std::vector<std::pair<DWORD, DWORD>> expected;  // (events, frame) per frame
  };
  const Case cases[] = {
      {"25 fps: as fxhost", {0, 40, 80}, {{1000, 1040}, {1040, 1080}, {1080, 1120}}},
      {"30 fps: the first frame lasts 40 ms, then the measured step",
       {0, 1000.0 / 30, 2000.0 / 30, 100},
       {{1000, 1040}, {1033, 1067}, {1067, 1100}, {1100, 1133}}},
      {"a stream that starts late counts from its first frame",
       {5000, 5040},
       {{1000, 1040}, {1040, 1080}}},
      {"a seek back carries on one frame further",
       {0, 40, 80, 0, 40},
       {{1000, 1040}, {1040, 1080}, {1080, 1120}, {1120, 1160}, {1160, 1200}}},
      {"a jump of an hour carries on one frame further",
       {0, 40, 3600000, 3600040},
       {{1000, 1040}, {1040, 1080}, {1080, 1120}, {1120, 1160}}},
      {"a repeated time carries on one frame further",
       {0, 40, 40},
       {{1000, 1040}, {1040, 1080}, {1080, 1120}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FrameClock clock;
    for (std::size_t i = 0; i < c.hostMs.size(); ++i) {
      const FrameClock::Times t = clock.Next(c.hostMs[i]);
      EXPECT_EQ(t.events, c.expected[i].first) << "frame " << i;
      EXPECT_EQ(t.frame, c.expected[i].second) << "frame " << i;
    }
  }
}

TEST(HostingClock, WrapsLikeTheRealCounter) {
  FrameClock clock;
  clock.Next(0);
  // 2^32 ms of steady frames later the counter has gone round once.
  const double lap = 4294967296.0;
  FrameClock::Times t{};
  for (double ms = 40; ms <= lap + 20000; ms += 9000) t = clock.Next(ms);
  EXPECT_LT(t.events, 30000u);
}

// A host that knows its rate counts whole frames and gives fxhost's times exactly,
// whatever the rate's fraction; skipped frames advance, a seek, a repeat, a hidden spell
// or a time that is no number count as one frame.
TEST(HostingClock, KnownRateGivesFxhostsTimes) {
  for (const auto& [num, den] : {std::pair{30u, 1u}, std::pair{30000u, 1001u}, std::pair{60u, 1u},
                                 std::pair{25u, 1u}, std::pair{24000u, 1001u}}) {
    SCOPED_TRACE(std::to_string(num) + "/" + std::to_string(den));
    const double fps = double(num) / den;
    FrameClock clock(num, den);
    // OBS's frame times: whole nanoseconds, the interval truncated, from an odd start.
    const std::int64_t interval = std::int64_t(1e9 * den / num);
    const std::int64_t start = 987654321012;
    for (int k = 0; k < 20000; ++k) {
      const FrameClock::Times t = clock.Next((start + k * interval) / 1e6);
      ASSERT_EQ(t.events, host::FrameTime(k, fps)) << "frame " << k;
      ASSERT_EQ(t.frame, host::FrameTime(k + 1, fps)) << "frame " << k;
    }
  }
  struct Case {
    const char* what;
    std::vector<double> hostMs;
    std::vector<int> frames;  // the frame index each one is timed as
    int resumeBefore = -1;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"two frames skipped", {0, 40, 120, 160}, {0, 1, 3, 4}},
      {"a seek back", {0, 40, 0, 40}, {0, 1, 2, 3}},
      {"a repeat", {0, 40, 40}, {0, 1, 2}},
      {"a gap of 11 s", {0, 40, 11040, 11080}, {0, 1, 2, 3}},
      {"a gap of 9 s", {0, 40, 9040}, {0, 1, 226}},
      {"hidden for 5 s, then shown", {0, 40, 5040, 5080}, {0, 1, 2, 3}, 2},
      {"no number", {0, nan, 80}, {0, 1, 2}},
      {"no number first", {nan, 40}, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FrameClock clock(25, 1);
    for (std::size_t i = 0; i < c.hostMs.size(); ++i) {
      if (int(i) == c.resumeBefore) clock.Resume();
      EXPECT_EQ(clock.Next(c.hostMs[i]).events, host::FrameTime(c.frames[i], 25)) << i;
    }
  }
}

// --- A hosted plug-in ---

std::vector<std::uint8_t> PatternRgba(int width, int height, int index, int variant = 0) {
  const host::RgbImage rgb = host::TestPattern(width, height, index / 25.0, variant);
  std::vector<std::uint8_t> out(std::size_t(width) * height * 4);
  for (std::size_t i = 0; i < out.size() / 4; ++i) {
    for (int c = 0; c < 3; ++c) out[4 * i + c] = rgb.rgb[3 * i + c];
    out[4 * i + 3] = static_cast<std::uint8_t>(i * 7 + index);
  }
  return out;
}

// Rows of `width` pixels placed `stride` bytes apart, padding filled with a marker.
std::vector<std::uint8_t> Padded(const std::vector<std::uint8_t>& packed, int width, int height,
                                 std::ptrdiff_t stride, std::uint8_t marker = 0xA5) {
  std::vector<std::uint8_t> out(stride * height, marker);
  for (int y = 0; y < height; ++y)
    std::copy_n(packed.data() + std::size_t(y) * width * 4, width * 4, out.data() + y * stride);
  return out;
}

FrameClock::Times TimesOf(int k) {
  return {host::FrameTime(k, 25), host::FrameTime(k + 1, 25)};
}

// fxhost's frames for the same input and keys, in RGBA with the input's alpha: full
// colour (RGB888, the hosting layer's default) or 16-bit RGB565.
std::vector<std::vector<std::uint8_t>> FxhostFrames(const std::string& deliverable, int width,
                                                    int height, int frames, const std::string& keys,
                                                    DisplayMode layout = DisplayMode::Rgb888) {
  const auto dir = TempDir();
  const bool full = layout == DisplayMode::Rgb888;
  const std::size_t n = std::size_t(width) * height;
  {
    // 16-bit frames packed from the RGBA ones; RGB888 frames are their bytes as they are.
    std::ofstream raw(dir / "in.raw", std::ios::binary);
    for (int k = 0; k < frames; ++k) {
      const auto rgba = PatternRgba(width, height, k);
      std::vector<std::uint16_t> packed(n);
      if (!full) host::PackPixels(rgba.data(), 4, packed.data(), n, layout);
      raw.write(full ? reinterpret_cast<const char*>(rgba.data())
                     : reinterpret_cast<const char*>(packed.data()),
                std::streamsize(n * (full ? 4 : 2)));
    }
  }
  const auto r = RunFxhost("render " + deliverable + " --input raw:" + (dir / "in.raw").string() +
                           " --output " + (dir / "out.raw").string() + " --frames " +
                           std::to_string(frames) + " --size " + std::to_string(width) + "x" +
                           std::to_string(height) + (keys.empty() ? "" : " --keys " + keys) +
                           " --pixel-format " +
                           (full ? "rgb888" : layout == DisplayMode::Rgb555 ? "rgb555" : "rgb565") +
                           " --no-progress");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  std::ifstream file(dir / "out.raw", std::ios::binary);
  const std::vector<std::uint8_t> raw((std::istreambuf_iterator<char>(file)), {});
  std::filesystem::remove_all(dir);
  std::vector<std::vector<std::uint8_t>> out;
  const std::size_t frameBytes = n * (full ? 4 : 2);
  for (int k = 0; k < frames && (k + 1) * frameBytes <= raw.size(); ++k) {
    const auto in = PatternRgba(width, height, k);
    std::vector<std::uint8_t> rgba(n * 4);
    const std::uint8_t* frame = raw.data() + k * frameBytes;
    if (full) {
      host::CopyRgbxToRgba(frame, rgba.data(), n, in.data());
    } else {
      std::vector<std::uint16_t> pixels(n);
      std::memcpy(pixels.data(), frame, frameBytes);
      host::UnpackPixels(pixels.data(), rgba.data(), 4, n, layout, in.data());
    }
    out.push_back(rgba);
  }
  return out;
}

// Strided rows in and out (an OBS stage surface's), keys queued from another thread
// between frames: the frames equal fxhost's, the output's padding untouched; in full
// colour (the default) and with the 16-bit setting.
TEST(HostedPlugin, StridedFramesAndQueuedKeysMatchFxhost) {
  for (const bool sixteenBit : {false, true}) {
    SCOPED_TRACE(sixteenBit ? "16-bit" : "full colour");
    const int w = 320, h = 240, frames = 6;
    const auto reference = FxhostFrames("mosaic", w, h, frames, "up@2,up@2,down@4",
                                        sixteenBit ? DisplayMode::Rgb565 : DisplayMode::Rgb888);
    ASSERT_EQ(reference.size(), std::size_t(frames));
    HostedPlugin plugin(PluginPath("mosaic"), w, h);
    plugin.SetSixteenBit(sixteenBit);
    EXPECT_EQ(plugin.Name(), "Mosaic Effect");
    const std::ptrdiff_t inStride = w * 4 + 64, outStride = w * 4 + 28;
    std::vector<std::uint8_t> out(outStride * h, 0x5A);
    for (int k = 0; k < frames; ++k) {
      if (k == 2) std::thread([&] { plugin.QueueKey(hosting::kUpKey, 2); }).join();
      if (k == 4) plugin.QueueKey(hosting::kDownKey);
      const auto in = Padded(PatternRgba(w, h, k), w, h, inStride);
      plugin.Frame(TimesOf(k), w, h, {in.data(), inStride}, {}, {out.data(), outStride});
      EXPECT_EQ(Padded(reference[k], w, h, outStride, 0x5A), out) << "frame " << k;
      for (auto& b : out) b = 0x5A;
    }
  }
}

// A host that draws a frame after its video time (OBS's frame worker) takes the queued
// events out at that time and hands them to the frame: presses queued between the take
// and the drawing wait for the next frame, so each reaches the plug-in with the frame it
// was made before, as in fxhost; the queue's own events stay queued meanwhile.
TEST(HostedPlugin, EventsTakenAtAFramesTimeReachItWhenDrawnLater) {
  const int w = 320, h = 240, frames = 7;
  const auto reference = FxhostFrames("mosaic", w, h, frames, "up@2,up@2,down@5");
  ASSERT_EQ(reference.size(), std::size_t(frames));
  HostedPlugin plugin(PluginPath("mosaic"), w, h);
  std::vector<std::uint8_t> out(std::size_t(w) * h * 4);
  for (int k = 0; k < frames; ++k) {
    const hosting::QueuedEvents taken = plugin.TakeQueued();
    // Pressed after frame k's time, before it is drawn.
    if (k == 1) plugin.QueueKey(hosting::kUpKey, 2);
    if (k == 4) std::thread([&] { plugin.QueueKey(hosting::kDownKey); }).join();
    const auto in = PatternRgba(w, h, k);
    plugin.Frame(TimesOf(k), w, h, {in.data(), w * 4}, {}, {out.data(), w * 4}, {}, &taken);
    EXPECT_EQ(reference[k], out) << "frame " << k;
  }
  const hosting::QueuedEvents left = plugin.TakeQueued();
  EXPECT_TRUE(left.empty());
}

// In full colour the output's alpha is the input's, whether the frame is opaque (most
// video: the way out then writes 255 without reading the input again) or one pixel in
// it is not, at the first pixel, the last, or one past a vector's width.
TEST(HostedPlugin, FullColourKeepsTheInputsAlpha) {
  const int w = 37, h = 5;  // rows that are no multiple of a vector's width
  for (const int translucent : {-1, 0, 9, w * h - 1}) {
    SCOPED_TRACE(translucent);
    HostedPlugin plugin(PluginPath("h_slide"), w, h);
    std::vector<std::uint8_t> in(std::size_t(w) * h * 4), out(in.size(), 0);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = std::uint8_t(i % 4 == 3 ? 255 : i * 7);
    if (translucent >= 0) in[std::size_t(translucent) * 4 + 3] = 254;
    plugin.Frame(TimesOf(0), w, h, {in.data(), w * 4}, {}, {out.data(), w * 4});
    EXPECT_EQ(out, in);  // the slide at rest: every byte as it came
  }
}

// In full colour a plug-in draws straight into a packed output frame. From opaque input
// every plug-in's picture there is the one it draws on its own surface (a padded output
// frame takes that road), fully opaque, frame after frame with keys and a restart of the
// stream: no pixel it makes may leave the fourth byte clear. An output frame that is an
// input too takes its own surface as well.
TEST(HostedPlugin, FullColourDrawsIntoTheOutputAsOnItsOwnSurface) {
  const int w = 67, h = 45, frames = 8;  // rows that are no multiple of a vector's width
  const std::ptrdiff_t row = w * 4, padded = row + 12;
  for (const std::string& deliverable : BuiltPlugins()) {
    SCOPED_TRACE(deliverable);
    HostedPlugin direct(PluginPath(deliverable), w, h), own(PluginPath(deliverable), w, h);
    std::vector<std::uint8_t> out(row * h), outPadded(padded * h);
    for (int k = 0; k < frames; ++k) {
      if (k == 2 || k == 5) {
        direct.QueueKey(k == 2 ? hosting::kUpKey : hosting::kDownKey);
        own.QueueKey(k == 2 ? hosting::kUpKey : hosting::kDownKey);
      }
      if (k == 4) {
        direct.QueuePlay();
        own.QueuePlay();
      }
      auto in1 = PatternRgba(w, h, k), in2 = PatternRgba(w, h, k, 1);
      for (auto* in : {&in1, &in2})
        for (std::size_t i = 3; i < in->size(); i += 4) (*in)[i] = 255;
      direct.Frame(TimesOf(k), w, h, {in1.data(), row}, {in2.data(), row}, {out.data(), row});
      own.Frame(TimesOf(k), w, h, {in1.data(), row}, {in2.data(), row}, {outPadded.data(), padded});
      std::vector<std::uint8_t> packed(out.size());
      for (int y = 0; y < h; ++y) std::copy_n(outPadded.data() + y * padded, row, packed.data() + y * row);
      ASSERT_EQ(out, packed) << "frame " << k;
      std::size_t clear = 0;
      for (std::size_t i = 3; i < out.size(); i += 4) clear += out[i] != 255;
      ASSERT_EQ(clear, 0u) << "frame " << k;
      if (k == frames - 1) {  // in place: the input is the output
        std::vector<std::uint8_t> inPlace = in1, expected(row * h);
        HostedPlugin a(PluginPath(deliverable), w, h), b(PluginPath(deliverable), w, h);
        a.Frame(TimesOf(0), w, h, {inPlace.data(), row}, {in2.data(), row}, {inPlace.data(), row});
        b.Frame(TimesOf(0), w, h, {in1.data(), row}, {in2.data(), row}, {expected.data(), row});
        EXPECT_EQ(inPlace, expected);
      }
    }
  }
}

// The size changes between frames (a resized OBS source): the plug-in carries on at the
// new size, scaled or not by its row; an impossible size is refused with one line and
// the instance still works.
TEST(HostedPlugin, SizeChangesBetweenFrames) {
  for (const char* deliverable : {"mosaic", "h_wrapped_slide", "gl_flat_move"}) {
    SCOPED_TRACE(deliverable);
    HostedPlugin plugin(PluginPath(deliverable), 64, 48);
    int k = 0;
    for (const auto& [w, h] : {std::pair{64, 48}, std::pair{321, 241}, std::pair{1, 1},
                               std::pair{320, 240}, std::pair{7, 300}}) {
      const auto in = PatternRgba(w, h, k);
      std::vector<std::uint8_t> out(in.size(), 0);
      plugin.Frame(TimesOf(k++), w, h, {in.data(), w * 4}, {}, {out.data(), w * 4});
      EXPECT_EQ(plugin.width(), w);
      bool alpha = true;
      for (std::size_t i = 3; i < in.size(); i += 4) alpha = alpha && in[i] == out[i];
      EXPECT_TRUE(alpha) << w << "x" << h;
    }
    std::vector<std::uint8_t> out(4);
    EXPECT_THROW(plugin.Frame(TimesOf(k), 0, 5, {out.data(), 4}, {}, {out.data(), 4}),
                 std::runtime_error);
    EXPECT_THROW(plugin.Frame(TimesOf(k), 20000, 5, {out.data(), 4}, {}, {out.data(), 4}),
                 std::runtime_error);
  }
  EXPECT_THROW(HostedPlugin(PluginPath("mosaic"), 0, 10), std::runtime_error);
  EXPECT_THROW(HostedPlugin("/nonexistent/x.so", 10, 10), std::runtime_error);
}

// A resize does not restart the plug-in: after it, a GL plug-in draws exactly what one
// that ran at the new size from the start draws (its clock and keys went on), and a
// plug-in with a trail keeps it.
TEST(HostedPlugin, AResizeKeepsThePluginsAnimation) {
  const int w = 640, h = 480;
  HostedPlugin resized(PluginPath("gl_flat_move"), 320, 240);
  HostedPlugin steady(PluginPath("gl_flat_move"), w, h);
  for (int k = 0; k < 8; ++k) {
    const int rw = k < 4 ? 320 : w, rh = k < 4 ? 240 : h;
    if (k == 2) {
      resized.QueueKey(hosting::kUpKey);
      steady.QueueKey(hosting::kUpKey);
    }
    const auto small = PatternRgba(rw, rh, k), large = PatternRgba(w, h, k);
    std::vector<std::uint8_t> a(small.size()), b(large.size());
    resized.Frame(TimesOf(k), rw, rh, {small.data(), rw * 4}, {}, {a.data(), rw * 4});
    steady.Frame(TimesOf(k), w, h, {large.data(), w * 4}, {}, {b.data(), w * 4});
    if (k >= 4) {
      EXPECT_EQ(a, b) << "frame " << k;
    }
  }
}

// Prepare does ahead of a frame what that frame would do beyond its own work (the
// start, the new size, for a GL plug-in a frame drawn and thrown away): the frames after
// it are the bytes an instance that never prepared draws, keys included, and Frame does
// no start or resize then. For the mosaic (no GL) and two GL plug-ins, the small-picture
// one among them.
TEST(HostedPlugin, PreparedFramesAreThoseOfAnUnpreparedInstance) {
  for (const char* deliverable : {"mosaic", "gl_room", "gl_mulch_cylinder"}) {
    SCOPED_TRACE(deliverable);
    HostedPlugin prepared(PluginPath(deliverable), 320, 240);
    HostedPlugin plain(PluginPath(deliverable), 320, 240);
    EXPECT_FALSE(prepared.ReadyFor(320, 240));
    for (int k = 0; k < 8; ++k) {
      const int w = k < 4 ? 320 : 640, h = k < 4 ? 240 : 480;
      if (k == 0 || k == 4) {
        prepared.Prepare(w, h);
        EXPECT_TRUE(prepared.ReadyFor(w, h));
        EXPECT_FALSE(prepared.ReadyFor(w + 1, h));
      }
      if (k == 2) {
        prepared.QueueKey(hosting::kUpKey);
        plain.QueueKey(hosting::kUpKey);
      }
      const auto in = PatternRgba(w, h, k);
      std::vector<std::uint8_t> a(in.size()), b(in.size());
      const std::size_t surfaces = CreateSurfaceCallCount();
      prepared.Frame(TimesOf(k), w, h, {in.data(), w * 4}, {}, {a.data(), w * 4});
      EXPECT_EQ(CreateSurfaceCallCount(), surfaces) << "frame " << k;
      plain.Frame(TimesOf(k), w, h, {in.data(), w * 4}, {}, {b.data(), w * 4});
      EXPECT_EQ(a, b) << "frame " << k;
    }
    // RGB555 alone changes nothing in full colour; another pixel format (the 16-bit
    // setting) asks for a restart.
    prepared.SetRgb555(true);
    EXPECT_TRUE(prepared.ReadyFor(640, 480));
    prepared.SetSixteenBit(true);
    EXPECT_FALSE(prepared.ReadyFor(640, 480));
    prepared.Prepare(640, 480);
    EXPECT_TRUE(prepared.ReadyFor(640, 480));
  }
}

// A plug-in that fails to start says so once through the adapter's log and passes
// frames through; a format change restarts it, and started this time it draws.
TEST(HostedPlugin, RefusalPassesFramesThroughAndRestartRecovers) {
  std::vector<std::string> lines;
  // feedback reads its host objects from the registry in CeateDll.
  HostedPlugin plugin(PluginPath("feedback"), 320, 240,
                      [&](const std::string& line) { lines.push_back(line); });
  const auto in = PatternRgba(320, 240, 0);
  std::vector<std::uint8_t> out(in.size());
  InjectFault(Fault::RegistryRead, 1000);
  for (int k = 0; k < 3; ++k) {
    plugin.QueuePlay();
    plugin.Frame(TimesOf(k), 320, 240, {in.data(), 320 * 4}, {}, {out.data(), 320 * 4});
    EXPECT_EQ(out, in);
  }
  ClearFaults();
  EXPECT_TRUE(plugin.refused());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("CeateDll"), std::string::npos);
  plugin.SetSixteenBit(true);
  plugin.Frame(TimesOf(3), 320, 240, {in.data(), 320 * 4}, {}, {out.data(), 320 * 4});
  EXPECT_FALSE(plugin.refused());
  EXPECT_NE(out, in);
}

// A host surface that cannot be made fails that frame with an exception and leaves
// nothing half made: the next frame starts the plug-in from the beginning and draws.
TEST(HostedPlugin, AFailedStartIsTriedAgain) {
  const auto reference = FxhostFrames("mosaic", 64, 48, 1, "");
  HostedPlugin plugin(PluginPath("mosaic"), 64, 48);
  const auto in = PatternRgba(64, 48, 0);
  std::vector<std::uint8_t> out(in.size(), 0);
  InjectFault(Fault::CreateSurface, 1);
  EXPECT_THROW(plugin.Frame(TimesOf(0), 64, 48, {in.data(), 64 * 4}, {}, {out.data(), 64 * 4}),
               std::runtime_error);
  ClearFaults();
  plugin.Frame(TimesOf(0), 64, 48, {in.data(), 64 * 4}, {}, {out.data(), 64 * 4});
  EXPECT_EQ(out, reference.at(0));
  // The same when the surfaces of a new size cannot be made: no frame of the new size
  // meets the old surfaces; the next one starts the plug-in at the new size.
  const auto larger = FxhostFrames("mosaic", 96, 80, 1, "");
  const auto in2 = PatternRgba(96, 80, 0);
  std::vector<std::uint8_t> out2(in2.size(), 0);
  InjectFault(Fault::CreateSurface, 1);
  EXPECT_THROW(plugin.Frame(TimesOf(1), 96, 80, {in2.data(), 96 * 4}, {}, {out2.data(), 96 * 4}),
               std::runtime_error);
  ClearFaults();
  plugin.Frame(TimesOf(1), 96, 80, {in2.data(), 96 * 4}, {}, {out2.data(), 96 * 4});
  EXPECT_EQ(out2, larger.at(0));
}

// The composition: both inputs drawn; without the second the first passes through; a
// missing first input clears the frame; no output does nothing.
TEST(HostedPlugin, CompositionAndMissingFrames) {
  HostedPlugin plugin(PluginPath("interlaced_composition"), 32, 8);
  ASSERT_TRUE(plugin.IsComposition());
  const auto a = PatternRgba(32, 8, 0, 0), b = PatternRgba(32, 8, 0, 1);
  std::vector<std::uint8_t> out(a.size(), 1);
  plugin.Frame(TimesOf(0), 32, 8, {a.data(), 128}, {}, {out.data(), 128});
  EXPECT_EQ(out, a);
  plugin.Frame(TimesOf(1), 32, 8, {a.data(), 128}, {b.data(), 128}, {out.data(), 128});
  EXPECT_NE(out, a);
  plugin.Frame(TimesOf(2), 32, 8, {}, {b.data(), 128}, {out.data(), 128});
  EXPECT_EQ(out, std::vector<std::uint8_t>(a.size(), 0));
  plugin.Frame(TimesOf(3), 32, 8, {a.data(), 128}, {b.data(), 128}, {});
}

// --- Instances on threads of their own ---

// One instance's run: its own frame rate (so its clock is its own) and key presses.
struct ThreadedRun {
  std::string deliverable;
  double fps;
  std::vector<std::pair<int, std::uint32_t>> keys;  // (frame, scan code)
};

std::vector<std::vector<std::uint8_t>> RunFrames(const ThreadedRun& run, bool sixteenBit,
                                                 int width, int height, int frames,
                                                 std::latch* start = nullptr) {
  HostedPlugin plugin(PluginPath(run.deliverable), width, height);
  plugin.SetSixteenBit(sixteenBit);
  FrameClock clock;
  std::vector<std::vector<std::uint8_t>> out;
  if (start != nullptr) start->arrive_and_wait();
  for (int k = 0; k < frames; ++k) {
    for (const auto& [at, code] : run.keys)
      if (at == k) plugin.QueueKey(code);
    const auto in = PatternRgba(width, height, k);
    std::vector<std::uint8_t> frame(in.size());
    plugin.Frame(clock.Next(k * 1000.0 / run.fps), width, height, {in.data(), width * 4}, {},
                 {frame.data(), width * 4});
    out.push_back(std::move(frame));
  }
  return out;
}

// Two instances of a GL effect and two of a pixel effect, each on a thread of its own,
// all at once: each draws exactly the frames it draws alone, in full colour and in 16
// bits. The instances differ in frame rate and keys, so a registry value, a clock or an
// object seen across instances would show in the pictures.
TEST(HostedPluginThreads, InstancesOnTheirOwnThreadsDrawTheirOwnFrames) {
  constexpr int kWidth = 160, kHeight = 120, kFrames = 24;
  const std::vector<ThreadedRun> runs = {
      {"gl_room", 25, {{3, hosting::kUpKey}, {9, hosting::kDownKey}}},
      {"gl_room", 30, {{5, hosting::kDownKey}, {6, hosting::kDownKey}}},
      {"h_slide", 25, {{4, hosting::kUpKey}}},
      {"h_slide", 20, {{2, hosting::kDownKey}, {11, hosting::kUpKey}}},
  };
  for (const bool sixteenBit : {false, true}) {
    SCOPED_TRACE(sixteenBit ? "16-bit" : "full colour");
    std::vector<std::vector<std::vector<std::uint8_t>>> alone;
    for (const ThreadedRun& run : runs)
      alone.push_back(RunFrames(run, sixteenBit, kWidth, kHeight, kFrames));
    std::vector<std::vector<std::vector<std::uint8_t>>> together(runs.size());
    std::latch start(static_cast<std::ptrdiff_t>(runs.size()));
    {
      std::vector<std::jthread> threads;
      for (std::size_t i = 0; i < runs.size(); ++i)
        threads.emplace_back([&, i] {
          together[i] = RunFrames(runs[i], sixteenBit, kWidth, kHeight, kFrames, &start);
        });
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
      SCOPED_TRACE(runs[i].deliverable + " at " + std::to_string(runs[i].fps) + " fps");
      ASSERT_EQ(together[i].size(), alone[i].size());
      for (int k = 0; k < kFrames; ++k) ASSERT_EQ(together[i][k], alone[i][k]) << "frame " << k;
    }
    // The runs differ from one another, so the comparison can see a mix-up.
    EXPECT_NE(alone[0].back(), alone[1].back());
    EXPECT_NE(alone[2].back(), alone[3].back());
  }
}

}  // namespace
}  // namespace lw::test
