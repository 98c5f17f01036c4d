// The OBS module inside the real libobs, headless (under Xvfb: scripts/obs.sh): the
// effects as filters on a moving test source and on a PNG through OBS's image source,
// frames read back through the raw video callback and compared with fxhost render of
// the same input; hotkeys pressed by name through OBS's hotkey system; instances,
// removal, hiding and shutdown; OBS's EGL binding and GL state around the plug-ins.
#include <EGL/egl.h>
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "harness.h"
#include "lw/ddraw.h"
#include "lw/faults.h"
#include "lw/glcontext.h"
#include "lw/host/frames.h"
#include "lw/host/io.h"
#include "lw/hosting/hosted_plugin.h"
#include "lw/hosting/scope_exit.h"
#include "obs_host.h"

#ifdef __SANITIZE_ADDRESS__
// The sanitizer runtime's count of heap bytes in use (Debian ships no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace lw::test {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kFps = 30;
constexpr int kWidth = 320, kHeight = 240;

// --- libobs, started once for the whole program ---

using obs::AddFilter;
using obs::AddWrapFilter;
using obs::FirstTime;
using obs::IntervalNs;
using obs::OutFrame;
using obs::Shown;

class FrameTap : public obs::FrameTap {
 public:
  FrameTap() : obs::FrameTap(kWidth, kHeight) {}
};

// OBS's log, passed on to standard error; the module's lines are kept for the tests.
std::mutex logLock;
std::condition_variable logged;
std::vector<std::string> moduleLog;

void LogHandler(int level, const char* format, va_list args, void*) {
  // Debug lines are not formatted: libobs 29.0 logs a filter's removal from a source
  // destroyed at obs_shutdown with names it has already freed.
  if (level > LOG_INFO) return;
  char line[4096];
  std::vsnprintf(line, sizeof line, format, args);
  std::fprintf(stderr, "%s\n", line);
  if (std::strstr(line, "[lumaweave-fx]") != nullptr) {
    std::lock_guard guard(logLock);
    moduleLog.push_back(line);
    logged.notify_all();
  }
}

int LogLinesWithLocked(const std::string& text) {
  int n = 0;
  for (const std::string& line : moduleLog) n += line.find(text) != std::string::npos;
  return n;
}

int LogLinesWith(const std::string& text) {
  std::lock_guard guard(logLock);
  return LogLinesWithLocked(text);
}

// Waits until the module logged a line with `text` (at most 120 s, a failsafe).
bool WaitForLogLine(const std::string& text) {
  std::unique_lock guard(logLock);
  return logged.wait_for(guard, std::chrono::seconds(120),
                         [&] { return LogLinesWithLocked(text) > 0; });
}

class ObsProcess : public testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(obs::Start(kWidth, kHeight, kFps, LogHandler), ""); }
  void TearDown() override {
    // How often OBS's graphics thread fell behind: the tests hold whatever this says.
    std::fprintf(stderr, "OBS counted %u frames, %u of them missed for rendering lag\n",
                 obs_get_total_frames(), obs_get_lagged_frames());
    obs::Stop();
  }
};

// --- Frames out of OBS ---

// fxhost render's frames as 8-bit RGB: in full colour (RGB888, the filters' default) as
// they are, 16-bit ones by bit replication, as the module converts back.
std::vector<std::vector<std::uint8_t>> FxhostRgb(const std::string& args, int frames,
                                                 int width = kWidth,
                                                 DisplayMode layout = DisplayMode::Rgb888,
                                                 int height = kHeight) {
  const fs::path dir = TempDir();
  const bool full = layout == DisplayMode::Rgb888;
  const FxhostResult r = RunFxhost("render " + args + " --pixel-format " +
                                   (full ? "rgb888" : layout == DisplayMode::Rgb555 ? "rgb555" : "rgb565") +
                                   " --fps " + std::to_string(kFps) + " --frames " +
                                   std::to_string(frames) + " --output " +
                                   (dir / "out.raw").string() + " --no-progress");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  std::ifstream file(dir / "out.raw", std::ios::binary);
  const std::vector<std::uint8_t> raw((std::istreambuf_iterator<char>(file)), {});
  fs::remove_all(dir);
  std::vector<std::vector<std::uint8_t>> out;
  const std::size_t n = std::size_t(width) * height, frameBytes = n * (full ? 4 : 2);
  for (std::size_t k = 0; (k + 1) * frameBytes <= raw.size(); ++k) {
    std::vector<std::uint8_t> rgb(n * 3);
    const std::uint8_t* frame = raw.data() + k * frameBytes;
    if (full) {
      for (std::size_t i = 0; i < n; ++i) std::memcpy(&rgb[3 * i], frame + 4 * i, 3);
    } else {
      std::vector<std::uint16_t> pixels(n);
      std::memcpy(pixels.data(), frame, frameBytes);
      host::UnpackPixels(pixels.data(), rgb.data(), 3, n, layout);
    }
    out.push_back(std::move(rgb));
  }
  return out;
}

double Psnr(const std::vector<std::uint8_t>& bgra, const std::vector<std::uint8_t>& rgb) {
  if (bgra.size() / 4 != rgb.size() / 3) return 0;  // no frame, or another size
  double sum = 0;
  const std::size_t n = rgb.size() / 3;
  for (std::size_t i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c) {
      const double d = double(bgra[4 * i + 2 - c]) - rgb[3 * i + c];
      sum += d * d;
    }
  const double mse = sum / (3.0 * n);
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Pixels that differ by more than one step in a channel. Our frames hold 16-bit colours
// widened by bit replication, so a one-step difference is never the plug-in's: OBS's
// drawing of a composited source moves a value by a step here and there (seen with the
// composition's second source at 1280x720). A wrong picture differs by far more.
int DifferingPixels(const std::vector<std::uint8_t>& bgra, const std::vector<std::uint8_t>& rgb) {
  if (bgra.size() / 4 != rgb.size() / 3) return int(rgb.size() / 3);  // no frame, or another size
  const auto far = [](int a, int b) { return std::abs(a - b) > 1; };
  int n = 0;
  for (std::size_t i = 0; i < rgb.size() / 3; ++i)
    n += far(bgra[4 * i + 2], rgb[3 * i]) || far(bgra[4 * i + 1], rgb[3 * i + 1]) ||
         far(bgra[4 * i], rgb[3 * i + 2]);
  return n;
}

// --- Scenes ---

obs_source_t* MakePattern(const char* name, int variant = 0, int width = kWidth) {
  return obs::MakePattern(name, variant, width, kHeight);
}

int FrameIndex(std::uint64_t timestamp, std::uint64_t first) {
  return int(std::llround(double(timestamp - first) / IntervalNs()));
}

// The index in `times` (render times) of the render a captured frame shows, by its stamp;
// -1 when it shows none of them. When OBS falls behind (a slow build, a busy machine),
// its frames are not always the renders of their own times (see OutFrame): the stamp
// says which render each shows.
std::ptrdiff_t RenderIndex(const std::vector<std::uint64_t>& times, const OutFrame& f) {
  for (std::size_t j = 0; j < times.size(); ++j)
    if (obs::RenderNumber(times[j]) == f.shows) return std::ptrdiff_t(j);
  return -1;
}

std::vector<std::uint64_t> Timestamps(const std::vector<obs::DrawnFrame>& drawn) {
  std::vector<std::uint64_t> times;
  for (const obs::DrawnFrame& d : drawn) times.push_back(d.timestamp);
  return times;
}

// fxhost's frame number for a plug-in clock reading at EffectOut (the end of frame n is
// the time of frame n + 1), or -1 when no frame ends then.
int FrameNumberOf(std::uint32_t clock) {
  const int n = int(std::llround((double(clock) - host::kVirtualClockStart) * kFps / 1000.0)) - 1;
  return n >= 0 && host::FrameTime(n + 1, kFps) == clock ? n : -1;
}

// The pattern frames at the video frames `drawn` as a raw file of fxhost's full-colour
// input (RGB888: red, green, blue and an unused byte).
void WritePatternFrames(const fs::path& file, const std::vector<int>& indices, int width,
                        int height, int variant) {
  std::ofstream out(file, std::ios::binary);
  for (int k : indices) {
    const host::RgbImage rgb = host::TestPattern(width, height, double(k) / kFps, variant);
    const std::vector<std::uint32_t> pixels = host::ToFrame(rgb, DisplayMode::Rgb888).pixels32;
    out.write(reinterpret_cast<const char*>(pixels.data()), std::streamsize(pixels.size() * 4));
  }
}

// fxhost render replaying what the plug-in was given in OBS: the pattern frames OBS
// showed it, at the clock it saw for each (a host that skipped frames, replayed with
// --frame-numbers). The composition's second input is the source named "second" (a
// pattern of variant 1) at the same video frames, counted from its own first frame.
std::vector<std::vector<std::uint8_t>> Replay(const std::string& deliverable,
                                              const std::vector<obs::DrawnFrame>& drawn,
                                              std::uint64_t first, int width, int height) {
  const fs::path dir = TempDir();
  std::uint64_t secondFirst = first;
  if (obs_source_t* second = obs_get_source_by_name("second")) {
    if (std::string(obs_source_get_id(second)) == "lw_test_pattern") {
      const std::vector<std::uint64_t> shown = obs::RenderTimes(second);
      if (!shown.empty()) secondFirst = shown.front();
    }
    obs_source_release(second);
  }
  std::vector<int> indices, secondIndices;
  std::string numbers;
  for (const obs::DrawnFrame& d : drawn) {
    indices.push_back(FrameIndex(d.timestamp, first));
    secondIndices.push_back(FrameIndex(d.timestamp, secondFirst));
    const int n = FrameNumberOf(d.clock);
    EXPECT_GE(n, 0) << "no frame of fxhost's ends at " << d.clock << " ms";
    numbers += (numbers.empty() ? "" : ",") + std::to_string(n);
  }
  WritePatternFrames(dir / "in.raw", indices, width, height, 0);
  WritePatternFrames(dir / "in2.raw", secondIndices, width, height, 1);
  const auto frames =
      FxhostRgb(deliverable + " --input raw:" + (dir / "in.raw").string() +
                    " --input2 raw:" + (dir / "in2.raw").string() + " --frame-numbers " + numbers +
                    " --size " + std::to_string(width) + "x" + std::to_string(height),
                int(drawn.size()), width, DisplayMode::Rgb888, height);
  fs::remove_all(dir);
  return frames;
}

// The index in `drawn` of the frame whose picture a captured frame first showed (its
// render is the one the picture was first shown at), or -1.
std::ptrdiff_t ShownIndex(const std::vector<obs::DrawnFrame>& drawn, const OutFrame& f) {
  for (std::size_t j = 0; j < drawn.size(); ++j)
    if (drawn[j].shown != 0 && obs::RenderNumber(drawn[j].shown) == f.shows) return std::ptrdiff_t(j);
  return -1;
}

// The latest video frame time at which one of `drawn` was first shown (0: none was).
std::uint64_t LastShown(const std::vector<obs::DrawnFrame>& drawn) {
  std::uint64_t last = 0;
  for (const obs::DrawnFrame& d : drawn) last = std::max(last, d.shown);
  return last;
}

// How the frames compared were shown: a picture of the plug-in's first shown there, the
// last one shown again (its thread was late), the input untouched.
struct ShownCounts {
  int fresh = 0, again = 0, input = 0;
  std::map<std::uint64_t, int ShownCounts::*> byRender;  // which, by render time
};

// Each frame OBS sent against what the filter should have shown in it. A frame's stamp
// says which of OBS's renders (`rendered`) it shows; a frame of none of them is from
// before the source was shown. A render at which a picture of the plug-in's was first
// shown (as `drawn` says) shows `reference`'s frame of the same index (GL effects within
// 30 dB, the others exact); any other shows the pattern passed through untouched (the
// plug-in getting ready, the filter hidden, no picture back yet) or the last picture
// shown before it again (the plug-in's thread was late).
ShownCounts ExpectFramesShown(const std::vector<OutFrame>& frames,
                              const std::vector<std::uint64_t>& rendered,
                              const std::vector<obs::DrawnFrame>& drawn,
                              const std::vector<std::vector<std::uint8_t>>& reference,
                              std::uint64_t first, int width, int height, bool gl) {
  const auto like = [&](const OutFrame& f, std::size_t j) {
    return gl ? Psnr(f.bgra, reference[j]) >= 30.0 : DifferingPixels(f.bgra, reference[j]) == 0;
  };
  ShownCounts counts;
  for (const OutFrame& f : frames) {
    const std::ptrdiff_t r = RenderIndex(rendered, f);
    if (r < 0) continue;
    const std::uint64_t shownAt = rendered[std::size_t(r)];
    const int k = FrameIndex(shownAt, first);
    if (const std::ptrdiff_t j = ShownIndex(drawn, f); j >= 0) {
      ++counts.fresh;
      counts.byRender[shownAt] = &ShownCounts::fresh;
      if (gl)
        EXPECT_GE(Psnr(f.bgra, reference[std::size_t(j)]), 30.0) << "frame " << k;
      else
        EXPECT_EQ(DifferingPixels(f.bgra, reference[std::size_t(j)]), 0) << "frame " << k;
      continue;
    }
    const host::RgbImage untouched = host::TestPattern(width, height, double(k) / kFps, 0);
    if (DifferingPixels(f.bgra, untouched.rgb) == 0) {
      ++counts.input;
      counts.byRender[shownAt] = &ShownCounts::input;
      continue;
    }
    std::ptrdiff_t last = -1;
    for (std::size_t j = 0; j < drawn.size(); ++j)
      if (drawn[j].shown != 0 && drawn[j].shown < shownAt &&
          (last < 0 || drawn[j].shown > drawn[std::size_t(last)].shown))
        last = std::ptrdiff_t(j);
    if (last >= 0 && like(f, std::size_t(last))) {
      ++counts.again;
      counts.byRender[shownAt] = &ShownCounts::again;
      continue;
    }
    ADD_FAILURE() << "frame " << k << " shows neither the input nor the last picture shown";
  }
  EXPECT_GT(counts.fresh + counts.again + counts.input, 0);
  return counts;
}

// From its first frame drawn on, the plug-in was given every frame OBS rendered: it drew
// it, or its thread was late and it skipped it, and said so: the frames OBS rendered
// from the first drawn to the last are the ones drawn and the ones the drawn ones count
// as skipped. Returns the count skipped.
int ExpectEveryFrameGiven(const std::vector<obs::DrawnFrame>& drawn,
                          const std::vector<std::uint64_t>& rendered) {
  const std::vector<std::uint64_t> times = Timestamps(drawn);
  const auto from = std::find(rendered.begin(), rendered.end(), times.front());
  const auto to = std::find(rendered.begin(), rendered.end(), times.back());
  if (from == rendered.end() || to == rendered.end()) {
    ADD_FAILURE() << "a frame drawn is none of OBS's renders";
    return 0;
  }
  EXPECT_TRUE(std::includes(from, to + 1, times.begin(), times.end()))
      << "frames drawn that OBS did not render, or out of order";
  int skipped = 0;
  for (std::size_t j = 1; j < drawn.size(); ++j) skipped += drawn[j].skipped;
  EXPECT_EQ(std::size_t(to - from + 1), drawn.size() + std::size_t(skipped));
  return skipped;
}

// A hotkey a filter registered, by its name, bound to its own key so that OBS's hotkey
// system presses it as a keyboard would.
class Hotkey {
 public:
  Hotkey(obs_source_t* filter, const char* name) {
    struct Search {
      obs_source_t* filter;
      const char* name;
      obs_hotkey_id id = OBS_INVALID_HOTKEY_ID;
    } search{filter, name};
    obs_enum_hotkeys(
        [](void* data, obs_hotkey_id id, obs_hotkey_t* key) {
          auto* s = static_cast<Search*>(data);
          if (obs_hotkey_get_registerer_type(key) != OBS_HOTKEY_REGISTERER_SOURCE ||
              std::strcmp(obs_hotkey_get_name(key), s->name) != 0)
            return true;
          obs_source_t* owner = obs_weak_source_get_source(
              static_cast<obs_weak_source_t*>(obs_hotkey_get_registerer(key)));
          if (owner == s->filter) s->id = id;
          obs_source_release(owner);
          return true;
        },
        &search);
    id_ = search.id;
    static int nextKey = OBS_KEY_F1;
    combo_ = {0, static_cast<obs_key_t>(nextKey++)};
    if (id_ != OBS_INVALID_HOTKEY_ID) obs_hotkey_load_bindings(id_, &combo_, 1);
  }
  bool found() const { return id_ != OBS_INVALID_HOTKEY_ID; }
  void Press() {
    obs_hotkey_inject_event(combo_, true);
    obs_hotkey_inject_event(combo_, false);
  }

 private:
  obs_hotkey_id id_;
  obs_key_combination_t combo_;
};

// One effect on the moving pattern filling a canvas of `width` x `height` (also shown on
// a second output channel when `twice`), against fxhost render replaying what the
// plug-in was given: the pattern frames OBS showed it at the clock it saw (its
// "lumaweave_frame" signal says which). The plug-in gets ready off OBS's graphics
// thread, the picture passing through meanwhile; its first frame drawn is its frame 0,
// and from there it is given every frame OBS renders, once however many times the
// source is shown. By default each picture is shown two frames after its input, or later
// (never in its input's own frame); with the same-frame setting in its input's frame,
// every frame drawn and none shown again. The composition takes the second pattern
// through its second_source setting.
void ExpectLikeFxhost(const std::string& deliverable, int width, int height, bool twice = false,
                      bool sameFrame = false) {
  // Frames drawn and seen in OBS's output; a render whose picture OBS's output dropped
  // is not seen, so the filter draws on until that many were.
  constexpr std::size_t kFrames = 20, kMostDrawn = 8 * kFrames;
  SCOPED_TRACE(deliverable + " at " + std::to_string(width) + "x" + std::to_string(height) +
               (sameFrame ? ", in OBS's frame" : ""));
  obs_source_t* input = obs::MakePattern(deliverable.c_str(), 0, width, height);
  obs_data_t* settings = obs_data_create();
  obs_data_set_string(settings, "second_source", "second");
  obs_data_set_bool(settings, "same_frame", sameFrame);
  obs_source_t* filter = AddFilter(input, deliverable, settings);
  obs_data_release(settings);
  ASSERT_NE(filter, nullptr);
  std::vector<OutFrame> frames;
  std::vector<obs::DrawnFrame> drawn;
  std::uint64_t first = 0;
  {
    obs::DrawLog log(filter);
    obs::FrameTap tap(width, height);
    Shown shown(input);
    if (twice) obs_set_output_source(1, input);
    first = FirstTime(input);
    for (std::size_t want = kFrames; want <= kMostDrawn; want += kFrames) {
      drawn = log.Wait(want);
      if (drawn.size() < want) break;
      frames = tap.Between(first, std::max(LastShown(drawn), drawn.back().timestamp));
      std::set<std::ptrdiff_t> seen;
      for (const OutFrame& f : frames) seen.insert(ShownIndex(drawn, f));
      seen.erase(-1);
      if (seen.size() >= kFrames) break;
    }
    if (twice) obs_set_output_source(1, nullptr);
  }
  const std::vector<std::uint64_t> rendered = obs::RenderTimes(input);
  obs_source_filter_remove(input, filter);
  obs_source_release(filter);
  obs_source_release(input);
  ASSERT_GE(drawn.size(), kFrames);
  ASSERT_NE(first, 0u);
  EXPECT_EQ(FrameNumberOf(drawn.front().clock), 0);
  const int skipped = ExpectEveryFrameGiven(drawn, rendered);
  int nextFrame = 0, later = 0, never = 0;  // shown two renders on, otherwise
  for (const obs::DrawnFrame& d : drawn) {
    if (sameFrame) {
      EXPECT_EQ(d.shown, d.timestamp);
      continue;
    }
    if (d.shown == 0) {
      ++never;
      continue;
    }
    EXPECT_GT(d.shown, d.timestamp) << "a picture shown in its input's own frame";
    const auto next = std::upper_bound(rendered.begin(), rendered.end(), d.timestamp);
    const bool second = next != rendered.end() && next + 1 != rendered.end() && *(next + 1) == d.shown;
    ++(second ? nextFrame : later);
  }
  const auto reference = Replay(deliverable, drawn, first, width, height);
  ASSERT_EQ(reference.size(), drawn.size());
  const ShownCounts counts =
      ExpectFramesShown(frames, rendered, drawn, reference, first, width, height, IsGl(deliverable));
  if (sameFrame) {
    EXPECT_EQ(skipped, 0);
    EXPECT_EQ(counts.again, 0);
  }
  std::fprintf(stderr,
               "%s %dx%d%s: %zu frames drawn, %d skipped; pictures shown at the render after "
               "the next one after their input %d, other %d, never %d; frames compared %d, showing the last picture "
               "again %d, the input %d\n",
               deliverable.c_str(), width, height, sameFrame ? " (same frame)" : "", drawn.size(),
               skipped, nextFrame, later, never, counts.fresh, counts.again, counts.input);
}

// A source shown twice in each frame (here on two output channels; in OBS, preview and
// program, or a projector) is drawn by the plug-in once a frame: the slide keeps
// fxhost's pace instead of moving twice as fast.
TEST(ObsModule, ASourceShownTwiceIsDrawnOnceAFrame) {
  ExpectLikeFxhost("h_slide", kWidth, kHeight, true);
}

// Every effect at 320x240.
TEST(ObsModule, EveryEffectMatchesFxhost) {
  obs_source_t* second = MakePattern("second", 1);
  for (const std::string& deliverable : BuiltPlugins())
    ExpectLikeFxhost(deliverable, kWidth, kHeight);
  obs_source_release(second);
}

// The "Draw in OBS's frame" setting: a pixel and a GL effect draw each frame in OBS's
// own frame, its picture shown in its input's frame, every frame drawn, as fxhost
// draws them.
TEST(ObsModule, TheSameFrameSettingDrawsEachFrameInItsOwnFrame) {
  for (const char* deliverable : {"mosaic", "gl_room"})
    ExpectLikeFxhost(deliverable, kWidth, kHeight, false, true);
}

// OBS never waits for an effect: while the plug-in's thread can get nowhere (this test
// holds every call into a plug-in), OBS renders on, showing the last picture finished
// again. The frames staged meanwhile but never drawn are counted (the first frame drawn
// after says how many), the clock counts them as frames OBS skipped, and every picture
// shown, before and after, is fxhost's for the frames the plug-in was given.
TEST(ObsModule, ALateEffectsFramesAreShownAgainAndItsSkippedFramesCounted) {
  constexpr int kBefore = 5, kHeld = 10, kAfter = 5;
  obs_source_t* input = MakePattern("late");
  obs_source_t* filter = AddFilter(input, "mosaic");
  std::vector<OutFrame> frames;
  std::vector<obs::DrawnFrame> drawn;
  std::uint64_t first = 0, heldFrom = 0, heldTo = 0;
  {
    obs::DrawLog log(filter);
    FrameTap tap;
    Shown shown(input);
    first = FirstTime(input);
    ASSERT_EQ(log.Wait(kBefore).size(), std::size_t(kBefore));
    {
      HostCallHold hold;
      const auto held = obs::WaitForRenders(input, kHeld, obs_get_video_frame_time());
      ASSERT_EQ(held.size(), std::size_t(kHeld)) << "OBS waited for the effect";
      heldFrom = held.front();
      heldTo = held.back();
    }
    const std::size_t n = log.size() + kAfter;
    drawn = log.Wait(n);
    ASSERT_EQ(drawn.size(), n);
    frames = tap.Between(first, std::max(LastShown(drawn), drawn.back().timestamp));
  }
  const std::vector<std::uint64_t> rendered = obs::RenderTimes(input);
  obs_source_filter_remove(input, filter);
  obs_source_release(filter);
  obs_source_release(input);
  const int skipped = ExpectEveryFrameGiven(drawn, rendered);
  // All but at most three of the renders held up (the frame the plug-in's thread had,
  // the one handed over and the one staged when it was let go) were skipped, by one
  // frame drawn after them.
  int mostAtOnce = 0;
  for (const obs::DrawnFrame& d : drawn) mostAtOnce = std::max(mostAtOnce, d.skipped);
  EXPECT_GE(mostAtOnce, kHeld - 3);
  EXPECT_GE(skipped, mostAtOnce);
  EXPECT_EQ(FrameNumberOf(drawn.front().clock), 0);
  const auto reference = Replay("mosaic", drawn, first, kWidth, kHeight);
  ASSERT_EQ(reference.size(), drawn.size());
  const ShownCounts counts =
      ExpectFramesShown(frames, rendered, drawn, reference, first, kWidth, kHeight, false);
  // The renders held up showed the last picture again, none passed the input through:
  // all but the first two (the picture finished before the hold may come then) and the
  // last (the hold ends as it renders).
  int heldSeen = 0;
  for (const auto& [t, how] : counts.byRender) {
    if (t <= heldFrom + IntervalNs() || t >= heldTo) continue;
    EXPECT_EQ(how, &ShownCounts::again) << "render " << FrameIndex(t, first);
    ++heldSeen;
  }
  EXPECT_GT(heldSeen, 0);
}

// The GL effects draw at the source's own size: three of them on a 640x480 canvas, each
// frame as fxhost draws it at 640x480.
TEST(ObsModule, GlEffectsAt640x480) {
  ASSERT_TRUE(obs::ResetVideo(640, 480, kFps));
  for (const char* deliverable : {"gl_room", "gl_mulch_cylinder", "gl_flat_rotation"})
    ExpectLikeFxhost(deliverable, 640, 480);
  ASSERT_TRUE(obs::ResetVideo(kWidth, kHeight, kFps));
}

// The pixel effects draw at the source's own size too: every one on a 1280x720 canvas
// (the composition's second source at that size as well), each frame exactly as fxhost
// draws it at 1280x720.
TEST(ObsModule, PixelEffectsAt1280x720) {
  ASSERT_TRUE(obs::ResetVideo(1280, 720, kFps));
  obs_source_t* second = obs::MakePattern("second", 1, 1280, 720);
  for (const std::string& deliverable : BuiltPlugins(plugin::Family::Pixel))
    ExpectLikeFxhost(deliverable, 1280, 720);
  obs_source_release(second);
  ASSERT_TRUE(obs::ResetVideo(kWidth, kHeight, kFps));
}

obs_source_t* MakeImage(const char* name, const fs::path& png) {
  obs_data_t* settings = obs_data_create();
  obs_data_set_string(settings, "file", png.c_str());
  obs_source_t* source = obs_source_create("image_source", name, settings, nullptr);
  obs_data_release(settings);
  return source;
}

// A frame OBS sent that shows the picture of the `count`-th frame the filter draws from
// now on, or of a later one: drawn after what was pressed or clicked before this call
// when `count` is 2 or more (the frame under way then may have missed it).
std::vector<std::uint8_t> FrameAfter(FrameTap& tap, obs::DrawLog& log, int count) {
  const std::size_t from = log.size() + std::size_t(count) - 1;
  for (std::size_t more = 1; more <= 60; ++more) {  // until OBS's output shows one
    const auto drawn = log.Wait(from + more);
    if (drawn.size() < from + more) return {};
    const std::vector<obs::DrawnFrame> later(drawn.begin() + std::ptrdiff_t(from), drawn.end());
    std::uint64_t firstShown = 0;
    for (const obs::DrawnFrame& d : later)
      if (d.shown != 0 && (firstShown == 0 || d.shown < firstShown)) firstShown = d.shown;
    if (firstShown == 0) continue;  // none of them shown yet
    const auto frames = tap.Between(firstShown, LastShown(later));
    for (auto f = frames.rbegin(); f != frames.rend(); ++f)
      if (ShownIndex(later, *f) >= 0) return f->bgra;
  }
  return {};
}

// A still picture through OBS's image source: the mosaic as fxhost draws it, then after
// hotkeys pressed by name through OBS's hotkey system (up twice, then down once) as
// fxhost draws it with the same keys.
TEST(ObsModule, MosaicOnAPngWithHotkeysPressedByName) {
  const fs::path dir = TempDir();
  const fs::path png = dir / "still.png";
  host::WritePng(png.string(), host::TestPattern(kWidth, kHeight, 0.5, 0));
  const std::string input = "mosaic --input " + png.string();
  obs_source_t* image = MakeImage("still", png);
  obs_source_t* filter = AddFilter(image, "mosaic");
  Hotkey up(filter, "lumaweave.up"), down(filter, "lumaweave.down");
  ASSERT_TRUE(up.found());
  ASSERT_TRUE(down.found());
  {
    obs::DrawLog log(filter);
    FrameTap tap;
    Shown shown(image);
    EXPECT_EQ(DifferingPixels(FrameAfter(tap, log, 5), FxhostRgb(input, 1).at(0)), 0);
    // OBS's hotkey thread takes a key's state every 25 ms: a frame between presses.
    up.Press();
    EXPECT_EQ(DifferingPixels(FrameAfter(tap, log, 3), FxhostRgb(input + " --keys up@0", 1).at(0)),
              0);
    up.Press();
    EXPECT_EQ(
        DifferingPixels(FrameAfter(tap, log, 5), FxhostRgb(input + " --keys up@0,up@0", 1).at(0)),
        0);
    down.Press();
    EXPECT_EQ(DifferingPixels(FrameAfter(tap, log, 5),
                              FxhostRgb(input + " --keys up@0,up@0,down@0", 1).at(0)),
              0);
    // The properties dialog's buttons reach the plug-in the same way.
    obs_properties_t* props = obs_source_properties(filter);
    obs_property_button_clicked(obs_properties_get(props, "down"), filter);
    // Their texts come from the module's locale file.
    EXPECT_STREQ(obs_property_description(obs_properties_get(props, "sixteen_bit")),
                 "16-bit colour (off: full colour; changing it restarts the effect)");
    EXPECT_STREQ(obs_property_description(obs_properties_get(props, "rgb555")),
                 "RGB555 surfaces with 16-bit colour (off: RGB565; changing it restarts the effect)");
    obs_properties_destroy(props);
    EXPECT_EQ(DifferingPixels(FrameAfter(tap, log, 5),
                              FxhostRgb(input + " --keys up@0,up@0,down@0,down@0", 1).at(0)),
              0);
    // Play and stop are there to bind too.
    EXPECT_TRUE(Hotkey(filter, "lumaweave.play").found());
    EXPECT_TRUE(Hotkey(filter, "lumaweave.stop").found());
  }
  obs_source_filter_remove(image, filter);
  obs_source_release(filter);
  obs_source_release(image);
  fs::remove_all(dir);
}

// A smooth grey ramp (a still picture) through feedback: by default its trail keeps
// more than 150 levels of each channel (full colour); the 16-bit colour setting, a
// restart on the module's worker, brings back the 16-bit picture (at most 64 levels).
TEST(ObsModule, FullColourByDefaultAndTheSixteenBitSetting) {
  const fs::path dir = TempDir();
  host::RgbImage ramp{kWidth, kHeight, std::vector<std::uint8_t>(std::size_t(kWidth) * kHeight * 3)};
  for (int y = 0; y < kHeight; ++y)
    std::fill_n(ramp.rgb.begin() + std::ptrdiff_t(y) * kWidth * 3, kWidth * 3,
                static_cast<std::uint8_t>(y * 255 / (kHeight - 1)));
  const fs::path png = dir / "ramp.png";
  host::WritePng(png.string(), ramp);
  obs_source_t* image = MakeImage("ramp", png);
  obs_source_t* filter = AddFilter(image, "feedback");
  const auto levels = [](const std::vector<std::uint8_t>& bgra) {
    std::array<bool, 256> seen{};
    for (std::size_t i = 1; i < bgra.size(); i += 4) seen[bgra[i]] = true;  // green
    return int(std::count(seen.begin(), seen.end(), true));
  };
  {
    obs::DrawLog log(filter);
    FrameTap tap;
    Shown shown(image);
    EXPECT_GT(levels(FrameAfter(tap, log, 20)), 150);
    obs_data_t* settings = obs_data_create();
    obs_data_set_bool(settings, "sixteen_bit", true);
    obs_source_update(filter, settings);
    obs_data_release(settings);
    // The frames drawn after the restart say so; the trail settles again from there.
    const std::size_t before = log.size();
    std::size_t restarted = 0;
    for (std::size_t n = before + 1; restarted == 0 && n < before + 600; ++n) {
      const auto drawn = log.Wait(n);
      if (drawn.size() < n) break;
      if (drawn.back().sixteenBit) restarted = n;
    }
    ASSERT_NE(restarted, 0u);
    const int sixteen = levels(FrameAfter(tap, log, 20));
    EXPECT_GT(sixteen, 16);
    EXPECT_LE(sixteen, 64);
  }
  obs_source_filter_remove(image, filter);
  obs_source_release(filter);
  obs_source_release(image);
  fs::remove_all(dir);
}

// The left and right halves of a frame, as RGB.
std::vector<std::uint8_t> Half(const std::vector<std::uint8_t>& bgra, int half) {
  std::vector<std::uint8_t> rgb;
  if (bgra.size() != std::size_t(kWidth) * kHeight * 4) return rgb;  // no frame
  for (int y = 0; y < kHeight; ++y)
    for (int x = half * kWidth / 2; x < (half + 1) * kWidth / 2; ++x)
      for (int c = 2; c >= 0; --c) rgb.push_back(bgra[(std::size_t(y) * kWidth + x) * 4 + c]);
  return rgb;
}

// Two mosaics on two still pictures side by side in one scene: a press of the left
// one's hotkey changes the left one only, and the right one (16-bit colour, RGB555
// surfaces) draws as fxhost does in RGB555, the left one (the default) in full colour.
TEST(ObsModule, TwoInstancesAreIndependent) {
  constexpr int kHalf = kWidth / 2;
  obs_scene_t* scene = obs_scene_create("two");
  obs_source_t* left = obs::MakePattern("left", 0, kHalf, kHeight, true);
  obs_source_t* right = obs::MakePattern("right", 0, kHalf, kHeight, true);
  obs_data_t* rgb555 = obs_data_create();
  obs_data_set_bool(rgb555, "rgb555", true);
  obs_data_set_bool(rgb555, "sixteen_bit", true);
  obs_source_t* a = AddFilter(left, "mosaic");
  obs_source_t* b = AddFilter(right, "mosaic", rgb555);
  obs_data_release(rgb555);
  obs_scene_add(scene, left);
  const vec2 at{float(kHalf), 0.0f};
  obs_sceneitem_set_pos(obs_scene_add(scene, right), &at);
  Hotkey up(a, "lumaweave.up");
  // The still pictures are fxhost's pattern at 0 s, its first frame.
  const std::string size =
      " --input testsrc --size " + std::to_string(kHalf) + "x" + std::to_string(kHeight);
  const auto pressed = FxhostRgb("mosaic" + size + " --keys up@0", 1, kHalf).at(0);
  const auto plain = FxhostRgb("mosaic" + size, 1, kHalf).at(0);
  const auto plain555 =
      FxhostRgb("mosaic" + size + " --pixel-format rgb555", 1, kHalf, DisplayMode::Rgb555).at(0);
  ASSERT_NE(pressed, plain);
  {
    obs::DrawLog log(a), logB(b);
    FrameTap tap;
    Shown shown(obs_scene_get_source(scene));
    // Both plug-ins started (each on the module's worker), then a frame that shows a
    // drawing of the first after that.
    ASSERT_FALSE(log.Wait(1).empty() || logB.Wait(1).empty());
    const auto before = FrameAfter(tap, log, 1);
    EXPECT_EQ(Half(before, 0), plain);
    EXPECT_EQ(Half(before, 1), plain555);
    up.Press();
    const auto after = FrameAfter(tap, log, 4);
    EXPECT_EQ(Half(after, 0), pressed);
    EXPECT_EQ(Half(after, 1), plain555);
  }
  obs_scene_release(scene);
  for (obs_source_t* s : {a, b, left, right}) obs_source_release(s);
}

// A plug-in that fails to start (its registry reads fail) passes the picture through
// unchanged and says so once in OBS's log.
TEST(ObsModule, RefusalPassesThroughAndIsLoggedOnce) {
  const auto plain = FxhostRgb("mosaic --input testsrc --size 1x1", 1);  // fxhost is ready
  obs_source_t* input = MakePattern("refused");
  const std::string refusal = "lumaweave_feedback: the plug-in failed to start (CeateDll)";
  InjectFault(Fault::RegistryRead, 1000000);
  obs_source_t* filter = AddFilter(input, "feedback");
  std::vector<OutFrame> frames;
  std::uint64_t first = 0;
  {
    FrameTap tap;
    Shown shown(input);
    first = FirstTime(input);
    // The start, on the module's worker, failed; frames pass through after it as before.
    EXPECT_TRUE(WaitForLogLine(refusal));
    ClearFaults();
    const auto rendered = obs::WaitForRenders(input, 10, obs_get_video_frame_time());
    ASSERT_EQ(rendered.size(), 10u);
    frames = tap.Between(first, rendered.back());
  }
  ClearFaults();
  const std::vector<std::uint64_t> rendered = obs::RenderTimes(input);
  const ShownCounts counts = ExpectFramesShown(frames, rendered, {}, {}, first, kWidth, kHeight, false);
  EXPECT_EQ(counts.input, counts.fresh + counts.again + counts.input);
  EXPECT_EQ(LogLinesWith(refusal), 1);
  obs_source_filter_remove(input, filter);
  obs_source_release(filter);
  obs_source_release(input);
}

// Filters removed while OBS draws them, added again, disabled and enabled: OBS keeps
// drawing, the effect applies whenever the filter is on and the picture is untouched
// while it is off.
TEST(ObsModule, RemoveAddHideAndShutdown) {
  obs_source_t* input = MakePattern("churn");
  FrameTap tap;
  Shown shown(input);
  const std::uint64_t first = FirstTime(input);
  // Whether the first frame OBS's output shows of a render at `t` or later is the
  // pattern untouched (OBS may send an older picture when it falls behind: the stamp
  // says which render each frame shows).
  auto untouchedAt = [&](std::uint64_t t) {
    for (std::size_t count = 1; count <= 60; ++count) {
      const auto rendered = obs::WaitForRenders(input, count, t - 1);
      if (rendered.size() < count) break;
      for (const OutFrame& f : tap.Between(rendered.front(), rendered.back())) {
        const std::ptrdiff_t j = RenderIndex(rendered, f);
        if (j < 0) continue;
        const host::RgbImage expected =
            host::TestPattern(kWidth, kHeight, double(FrameIndex(rendered[j], first)) / kFps, 0);
        return DifferingPixels(f.bgra, expected.rgb) == 0;
      }
    }
    ADD_FAILURE() << "OBS's output showed no frame rendered from " << t << " on";
    return false;
  };
  // The frame OBS renders two frames after this call (so after whatever was done before).
  auto soon = [&] {
    const auto rendered = obs::WaitForRenders(input, 2, obs_get_video_frame_time());
    EXPECT_EQ(rendered.size(), 2u);
    return rendered.empty() ? 0 : rendered.back();
  };
  // The video frame at which the next picture the plug-in draws from now on and OBS
  // shows is shown.
  auto nextDrawn = [&](obs::DrawLog& log) -> std::uint64_t {
    for (std::size_t n = log.size() + 1, most = n + 60; n < most; ++n) {
      const auto drawn = log.Wait(n);
      if (drawn.size() < n) break;
      if (drawn.back().shown != 0) return drawn.back().shown;
    }
    ADD_FAILURE() << "no picture of the plug-in's shown";
    return 0;
  };
  for (const char* deliverable : {"gl_room", "feedback", "gl_room"}) {
    SCOPED_TRACE(deliverable);
    obs_source_t* filter = AddFilter(input, deliverable);
    {
      obs::DrawLog log(filter);
      EXPECT_FALSE(untouchedAt(nextDrawn(log)));
      obs_source_set_enabled(filter, false);
      EXPECT_TRUE(untouchedAt(soon()));
      obs_source_set_enabled(filter, true);
      EXPECT_FALSE(untouchedAt(nextDrawn(log)));
    }
    obs_source_filter_remove(input, filter);  // while the graphics thread draws it
    obs_source_release(filter);
  }
  obs_source_release(input);
}

// --- OBS's GL context around the plug-ins ---

struct GlState {
  EGLDisplay display;
  EGLContext context;
  EGLSurface draw, read;
  EGLenum api;
  GLint framebuffer, program, activeTexture, texture, arrayBuffer, vertexArray;
  GLint viewport[4];
  GLfloat clear[4];
  GLboolean blend, depth, scissor, cull;
  bool operator==(const GlState& o) const = default;
};

GlState CurrentGlState() {
  GlState s{};
  s.display = eglGetCurrentDisplay();
  s.context = eglGetCurrentContext();
  s.draw = eglGetCurrentSurface(EGL_DRAW);
  s.read = eglGetCurrentSurface(EGL_READ);
  s.api = eglQueryAPI();
  glGetIntegerv(0x8CA6 /* GL_FRAMEBUFFER_BINDING */, &s.framebuffer);
  glGetIntegerv(0x8B8D /* GL_CURRENT_PROGRAM */, &s.program);
  glGetIntegerv(GL_ACTIVE_TEXTURE, &s.activeTexture);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &s.texture);
  glGetIntegerv(0x8894 /* GL_ARRAY_BUFFER_BINDING */, &s.arrayBuffer);
  glGetIntegerv(0x85B5 /* GL_VERTEX_ARRAY_BINDING */, &s.vertexArray);
  glGetIntegerv(GL_VIEWPORT, s.viewport);
  glGetFloatv(GL_COLOR_CLEAR_VALUE, s.clear);
  s.blend = glIsEnabled(GL_BLEND);
  s.depth = glIsEnabled(GL_DEPTH_TEST);
  s.scissor = glIsEnabled(GL_SCISSOR_TEST);
  s.cull = glIsEnabled(GL_CULL_FACE);
  return s;
}

// On a thread holding OBS's graphics context (as the graphics thread does while it
// draws a filter), a GL plug-in hosted through the hosting layer is created, draws
// frames, is restarted and released: OBS's display, context, surfaces, bound API and
// GL state are the same after every call as before.
TEST(ObsModule, ObsGlStateIsKeptAroundThePlugins) {
  obs_enter_graphics();
  ASSERT_NE(eglGetCurrentContext(), EGL_NO_CONTEXT);
  glViewport(3, 5, 40, 30);
  glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
  glEnable(GL_SCISSOR_TEST);
  const GlState before = CurrentGlState();
  {
    hosting::HostedPlugin plugin(PluginPath("gl_room"), kWidth, kHeight);
    std::vector<std::uint8_t> in(std::size_t(kWidth) * kHeight * 4, 200), out(in.size());
    for (int k = 0; k < 4; ++k) {
      if (k == 2) plugin.SetSixteenBit(true);  // a restart: ReleaseDll, CeateDll
      plugin.QueueKey(hosting::kUpKey);
      plugin.Frame({DWORD(1000 + 33 * k), DWORD(1033 + 33 * k)}, kWidth, kHeight,
                   {in.data(), kWidth * 4}, {}, {out.data(), kWidth * 4});
      EXPECT_TRUE(CurrentGlState() == before) << "after frame " << k;
    }
    EXPECT_NE(in, out);
  }
  EXPECT_TRUE(CurrentGlState() == before) << "after the release";
  glDisable(GL_SCISSOR_TEST);
  obs_leave_graphics();
}

// The same binding check inside OBS's own drawing: a filter outside ours records the
// EGL binding before and after OBS draws ours inside it, on every frame.
TEST(ObsModule, ObsEglBindingIsKeptWhileOurFilterDraws) {
  std::atomic<int> frames{0}, changed{0};
  GlState before{};
  auto around = [&](bool after) {
    if (!after) {
      before = CurrentGlState();
      return;
    }
    const GlState now = CurrentGlState();
    ++frames;
    if (before.display != now.display || before.context != now.context || before.draw != now.draw ||
        before.read != now.read || before.api != now.api)
      ++changed;
  };
  obs_source_t* input = MakePattern("probed");
  obs_source_t* ours = AddFilter(input, "gl_planes");
  obs_source_t* probe = AddWrapFilter(input, around);  // the last added draws the others inside it
  {
    obs::DrawLog log(ours);
    Shown shown(input);
    // The probe counts a frame just after ours has drawn it.
    EXPECT_EQ(log.Wait(11).size(), 11u);
  }
  EXPECT_GE(frames.load(), 10);
  EXPECT_EQ(changed.load(), 0);
  for (obs_source_t* f : {probe, ours}) {
    obs_source_filter_remove(input, f);
    obs_source_release(f);
  }
  obs_source_release(input);
}

// A filter hidden for a while does not advance: a filter outside ours turns ours off
// at the video frame 8 frames after the first it drew and on again at frame 18, on
// OBS's graphics thread, so the frames ours draws are known exactly. The slide's clock
// carries on from where it stopped, one frame further, as if it had never been hidden
// (across frames OBS skipped it moves by as many); it draws exactly what fxhost render
// draws from the frames it was given at that clock; while hidden, and before its
// plug-in was ready, the picture is the input untouched.
TEST(ObsModule, AHiddenFilterDoesNotAdvance) {
  constexpr int kOff = 8, kOn = 18, kTotal = 28;
  obs_source_t* input = MakePattern("hidden");
  obs_source_t* slide = AddFilter(input, "h_slide");
  std::vector<OutFrame> frames;
  std::vector<obs::DrawnFrame> drawn;
  std::uint64_t first = 0, start = 0;
  {
    obs::DrawLog log(slide);
    bool off = false, on = false;
    obs_source_t* toggler = AddWrapFilter(input, [&](bool after) {
      if (after) return;
      if (start == 0) {
        // The signal comes on this thread, so the log is up to date here.
        const auto firstDrawn = log.Wait(std::min<std::size_t>(log.size(), 1));
        if (firstDrawn.empty()) return;
        start = firstDrawn[0].timestamp;
      }
      const std::uint64_t k =
          (obs_get_video_frame_time() - start + IntervalNs() / 2) / IntervalNs();
      if (k >= kOff && !off) {
        obs_source_set_enabled(slide, false);
        off = true;
      }
      if (k >= kOn && !on) {
        obs_source_set_enabled(slide, true);
        on = true;
      }
    });
    FrameTap tap;
    {
      Shown shown(input);
      first = FirstTime(input);
      const auto started = log.Wait(1);
      ASSERT_EQ(started.size(), 1u);
      const auto rendered = obs::WaitForRenders(input, kTotal, started[0].timestamp - 1);
      ASSERT_EQ(rendered.size(), std::size_t(kTotal));
      frames = tap.Between(first, rendered.back());
      drawn = log.Wait(log.size());
    }
    obs_source_filter_remove(input, toggler);
    obs_source_release(toggler);
  }
  obs_source_filter_remove(input, slide);
  obs_source_release(slide);
  const std::vector<std::uint64_t> rendered = obs::RenderTimes(input);
  obs_source_release(input);
  ASSERT_FALSE(drawn.empty());
  ASSERT_EQ(drawn.front().timestamp, start);
  auto hidden = [&](std::uint64_t t) {
    const int k = FrameIndex(t, start);
    return k >= kOff && k < kOn;
  };
  // Given every frame OBS rendered while the filter was on (drawn, or skipped and
  // counted), none while it was off.
  std::vector<std::uint64_t> onTimes;
  for (std::uint64_t t : rendered)
    if (t >= start && !hidden(t) && t <= drawn.back().timestamp) onTimes.push_back(t);
  const std::vector<std::uint64_t> times = Timestamps(drawn);
  ASSERT_TRUE(std::includes(onTimes.begin(), onTimes.end(), times.begin(), times.end()));
  int skipped = 0;
  for (std::size_t j = 1; j < drawn.size(); ++j) skipped += drawn[j].skipped;
  ASSERT_EQ(onTimes.size(), drawn.size() + std::size_t(skipped));
  ASSERT_GE(FrameIndex(times.back(), start), kOn);
  // The clock: a frame number per frame given, the frames OBS or the plug-in skipped
  // counted, the hidden ones not: from the last frame given before the filter was hidden
  // to the first after, one frame.
  const auto lastBefore = std::partition_point(
      onTimes.begin(), onTimes.end(), [&](std::uint64_t t) { return FrameIndex(t, start) < kOff; });
  ASSERT_TRUE(lastBefore != onTimes.begin() && lastBefore != onTimes.end());
  const int before = FrameIndex(*(lastBefore - 1), start), after = FrameIndex(*lastBefore, start);
  int resumed = 0;
  for (std::size_t j = 1; j < drawn.size(); ++j) {
    const int step = FrameNumberOf(drawn[j].clock) - FrameNumberOf(drawn[j - 1].clock);
    const int k0 = FrameIndex(times[j - 1], start), k1 = FrameIndex(times[j], start);
    if (k0 < kOff && k1 >= kOn) {
      EXPECT_EQ(step, (before - k0) + 1 + (k1 - after)) << "the first frame shown again";
      ++resumed;
    } else {
      EXPECT_EQ(step, k1 - k0) << "frame " << k1;
    }
  }
  EXPECT_EQ(resumed, 1);
  EXPECT_EQ(FrameNumberOf(drawn.front().clock), 0);
  const auto reference = Replay("h_slide", drawn, first, kWidth, kHeight);
  ASSERT_EQ(reference.size(), drawn.size());
  ExpectFramesShown(frames, rendered, drawn, reference, first, kWidth, kHeight, false);
}

// A GL effect's start is made off OBS's graphics thread: while it can get nowhere (this
// test holds every call into a plug-in, HostCallHold), OBS goes on
// rendering frames, the picture passing through untouched. Let go, the effect's first
// frame is its frame 0, and its frames are fxhost's.
TEST(ObsModule, ObsRendersOnWhileAStartIsHeldUp) {
  constexpr int kHeld = 10, kFrames = 8;
  obs_source_t* input = MakePattern("held");
  obs_source_t* filter = obs_source_create("lumaweave_gl_room", "held room", nullptr, nullptr);
  ASSERT_NE(filter, nullptr);
  std::vector<OutFrame> frames;
  std::vector<obs::DrawnFrame> drawn;
  std::uint64_t first = 0;
  {
    obs::DrawLog log(filter);
    FrameTap tap;
    Shown shown(input);
    first = FirstTime(input);
    {
      HostCallHold hold;
      obs_source_filter_add(input, filter);
      const auto rendered = obs::WaitForRenders(input, kHeld, obs_get_video_frame_time());
      ASSERT_EQ(rendered.size(), std::size_t(kHeld)) << "OBS waited for the start";
      EXPECT_EQ(log.size(), 0u);
    }
    drawn = log.Wait(kFrames);
    ASSERT_EQ(drawn.size(), std::size_t(kFrames));
    frames = tap.Between(first, std::max(LastShown(drawn), drawn.back().timestamp));
  }
  const std::vector<std::uint64_t> rendered = obs::RenderTimes(input);
  obs_source_filter_remove(input, filter);
  obs_source_release(filter);
  obs_source_release(input);
  EXPECT_EQ(FrameNumberOf(drawn.front().clock), 0);
  const std::vector<std::uint64_t> times = Timestamps(drawn);
  ASSERT_GE(std::find(rendered.begin(), rendered.end(), times.front()) - rendered.begin(), kHeld);
  const auto reference = Replay("gl_room", drawn, first, kWidth, kHeight);
  ASSERT_EQ(reference.size(), drawn.size());
  ExpectFramesShown(frames, rendered, drawn, reference, first, kWidth, kHeight, true);
}

// Whether the worker has released removed filters' plug-ins, leaving `directDraws`
// DirectDraw objects and `contexts` GL contexts live: checked at `source`'s frames, up to
// the failsafe's count of them.
bool ReleasedBackTo(obs_source_t* source, std::size_t directDraws, std::size_t contexts) {
  for (int n = 0; n < 3600; ++n) {
    obs::WaitForRenders(source, 1, obs_get_video_frame_time());
    HostCallHold settled;  // the worker is between plug-in calls
    if (LiveDirectDrawCount() == directDraws && LiveGLContextCount() == contexts) return true;
  }
  return false;
}

// A filter removed while its start is held up: OBS renders on meanwhile (nothing waits
// for the start, the removal included), and once the start can go on, the plug-in is
// released on the worker: the DirectDraw objects and GL contexts come back to what they
// were (the sanitizer build's leak check sees the rest).
TEST(ObsModule, AFilterRemovedDuringItsStartIsReleased) {
  obs_source_t* input = MakePattern("removed");
  Shown shown(input);
  FirstTime(input);
  const std::size_t directDraws = LiveDirectDrawCount(), contexts = LiveGLContextCount();
  {
    HostCallHold hold;
    obs_source_t* filter = AddFilter(input, "gl_planes");
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(obs::WaitForRenders(input, 2, obs_get_video_frame_time()).size(), 2u);
    obs_source_filter_remove(input, filter);
    obs_source_release(filter);
    EXPECT_EQ(obs::WaitForRenders(input, 5, obs_get_video_frame_time()).size(), 5u)
        << "OBS waited for the start";
  }
  // The release comes on the worker once the start's step is done.
  EXPECT_TRUE(ReleasedBackTo(input, directDraws, contexts));
  obs_source_release(input);
}

// The changes that get a plug-in ready again, on a 640x480 still picture at 30 fps:
// each GL effect added (its start), gl_room switched to RGB555 surfaces (a restart) and
// its picture resized to 480x360 and back. `around(change, done)` makes each change by
// calling `change()` and follows it until the plug-in, ready, has drawn kDrawn frames
// that `done` says show it (the "lumaweave_frame" signal gives size and format).
constexpr std::size_t kDrawnAsChanged = 5;
using Changed = std::function<bool(const obs::DrawnFrame&)>;

// Waits until the filter drew `count` frames after its first `skip` that `done` says
// show the change; the last of them (null when they never came).
std::optional<obs::DrawnFrame> WaitForChanged(obs::DrawLog& log, std::size_t skip,
                                              const Changed& done) {
  std::size_t shown = 0;
  for (std::size_t n = skip + 1;; ++n) {
    const auto drawn = log.Wait(n);
    if (drawn.size() < n) return std::nullopt;  // the failsafe ran out
    if (done(drawn.back()) && ++shown == kDrawnAsChanged) return drawn.back();
  }
}

void MakeChanges(obs_source_t* input,
                 const std::function<void(obs::DrawLog&, const std::function<void()>&,
                                          const Changed&)>& around) {
  const auto any = [](const obs::DrawnFrame&) { return true; };
  for (const std::string& deliverable : BuiltPlugins()) {
    if (!IsGl(deliverable)) continue;
    SCOPED_TRACE(deliverable);
    obs_source_t* filter = obs_source_create(("lumaweave_" + deliverable).c_str(),
                                             deliverable.c_str(), nullptr, nullptr);
    {
      obs::DrawLog log(filter);
      around(
          log, [&] { obs_source_filter_add(input, filter); }, any);
      if (deliverable == "gl_room") {
        obs_data_t* settings = obs_data_create();
        obs_data_set_bool(settings, "rgb555", true);
        obs_data_set_bool(settings, "sixteen_bit", true);
        around(
            log, [&] { obs_source_update(filter, settings); },
            [](const obs::DrawnFrame& d) { return d.rgb555 && d.sixteenBit; });
        obs_data_release(settings);
        for (const auto& [w, h] : {std::pair{480, 360}, std::pair{640, 480}})
          around(
              log, [&, w = w, h = h] { obs::ResizePattern(input, w, h); },
              [w = w, h = h](const obs::DrawnFrame& d) { return d.width == w && d.height == h; });
      }
    }
    obs_source_filter_remove(input, filter);
    obs_source_release(filter);
  }
}

// OBS's graphics thread makes nothing for a start, a restart or a resize: a filter
// outside ours holds every call into a plug-in while ours draws (HostCallHold: the worker
// waits meanwhile, so whatever the platform makes then is made by the graphics thread) and counts the DirectDraw objects, surfaces and
// GL contexts made: none, in any frame, through every change.
TEST(ObsModule, ChangesMakeNothingOnTheGraphicsThread) {
  ASSERT_TRUE(obs::ResetVideo(640, 480, kFps));
  obs_source_t* input = obs::MakePattern("made", 0, 640, 480, true);
  std::atomic<int> frames{0}, made{0};
  std::size_t before[3] = {};
  auto counts = [&](std::size_t out[3]) {
    out[0] = LiveDirectDrawCount();
    out[1] = CreateSurfaceCallCount();
    out[2] = LiveGLContextCount();
  };
  {
    Shown shown(input);
    FirstTime(input);
    MakeChanges(input,
                [&](obs::DrawLog& log, const std::function<void()>& change, const Changed& done) {
                  const std::size_t skip = log.size();
                  // The counting filter wraps the lumaweave filter: added after it.
                  obs_source_t* counter = AddWrapFilter(input, [&](bool after) {
                    if (!after) {
                      HoldHostCalls();
                      counts(before);
                      return;
                    }
                    std::size_t now[3];
                    counts(now);
                    ReleaseHostCalls();
                    ++frames;
                    made += !std::equal(now, now + 3, before);
                  });
                  change();
                  EXPECT_TRUE(WaitForChanged(log, skip, done).has_value());
                  obs_source_filter_remove(input, counter);
                  obs_source_release(counter);
                });
  }
  obs_source_release(input);
  ASSERT_TRUE(obs::ResetVideo(kWidth, kHeight, kFps));
  EXPECT_GT(frames.load(), 0);
  EXPECT_EQ(made.load(), 0) << "frames in which the graphics thread made platform objects";
}

// At 640x480 and 30 fps, the same changes make OBS miss no more frames than it misses
// anyway: each change opens a stretch that ends once the plug-in has drawn kDrawn
// frames as changed; a stretch of as many rendered frames with the effect simply
// running follows, and OBS's lag counter over the first kind is held against the
// second (the running frames cost OBS's graphics thread more than those passed through,
// so the machine's own hiccups weigh on both). The start's work still has to be done:
// on this machine's two cores, shared with other builds, the worker's compiling and
// drawing takes a frame's time from OBS now and then (under the sanitizers, at load 10,
// up to 20 frames over the 11 changes against 2 running), hence an allowance of two
// frames a change. A start made on the graphics thread costs a frame or more each in the
// normal build (about 150 ms for a GL start in a fresh process), several under the
// sanitizers; ChangesMakeNothingOnTheGraphicsThread is the exact check of the same.
TEST(ObsModule, ChangesKeepObsPace) {
  ASSERT_TRUE(obs::ResetVideo(640, 480, kFps));
  obs_source_t* input = obs::MakePattern("pace", 0, 640, 480, true);
  std::uint32_t changeLag = 0, runningLag = 0, changes = 0;
  {
    Shown shown(input);
    FirstTime(input);
    MakeChanges(input,
                [&](obs::DrawLog& log, const std::function<void()>& change, const Changed& done) {
                  const std::uint32_t lag0 = obs_get_lagged_frames();
                  const std::size_t renders0 = obs::RenderTimes(input).size();
                  const std::size_t skip = log.size();
                  change();
                  const auto ready = WaitForChanged(log, skip, done);
                  ASSERT_TRUE(ready.has_value());
                  const std::uint32_t lag1 = obs_get_lagged_frames();
                  const std::size_t renders = obs::RenderTimes(input).size() - renders0;
                  ASSERT_EQ(obs::WaitForRenders(input, renders, ready->timestamp).size(), renders);
                  changeLag += lag1 - lag0;
                  runningLag += obs_get_lagged_frames() - lag1;
                  ++changes;
                });
  }
  obs_source_release(input);
  ASSERT_TRUE(obs::ResetVideo(kWidth, kHeight, kFps));
  std::fprintf(stderr, "lagged frames: %u over %u changes, %u over as many frames running\n",
               changeLag, changes, runningLag);
  EXPECT_LE(changeLag, runningLag + 2 * changes);
}

// The process's memory in MB: what is resident, or under AddressSanitizer the heap
// still in use (freed blocks sit in the sanitizer's quarantine, up to 256 MB, so what is
// resident there grows with every free whether or not anything leaks).
double ResidentMb() {
#ifdef __SANITIZE_ADDRESS__
  return double(__sanitizer_get_current_allocated_bytes()) / (1024.0 * 1024.0);
#else
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
#endif
}

// A soak inside libobs, for LW_OBS_SOAK_SECONDS (8 by default; scripts/soak.sh runs
// five minutes): filters of effects chosen at random on two 640x480 sources, every few
// frames added, removed, resized, pressed, hidden and shown, switched between 16 bits
// and full colour and between drawing in OBS's frame and on the filter's own thread. No hang (each step waits for OBS's frames, at most the
// failsafe's), no crash, no sanitizer report, and memory flat. Memory is compared like
// with like: once a quarter of the time has passed and again at the end, every filter is
// removed and, once their plug-ins are released, what is resident (the heap in use,
// under AddressSanitizer) is read; the two figures are within 48 MB (they are printed).
TEST(ObsModule, SoakOfFiltersAddedRemovedResizedPressedAndSwitched) {
  constexpr std::uint32_t kSecondChannel = 1;
  const char* seconds = std::getenv("LW_OBS_SOAK_SECONDS");
  const double duration = seconds != nullptr ? std::atof(seconds) : 8;
  ASSERT_TRUE(obs::ResetVideo(640, 480, kFps));
  obs_source_t* sources[2] = {obs::MakePattern("soak a", 0, 640, 480, false),
                              obs::MakePattern("soak b", 1, 640, 480, false)};
  const std::vector<std::string> effects = BuiltPlugins();
  std::vector<std::pair<int, obs_source_t*>> filters;  // (source, filter)
  std::mt19937 random(35);
  const auto pick = [&](std::size_t n) { return std::size_t(random() % n); };
  double firstQuarterMb = 0, lastMb = 0;
  int steps = 0, added = 0;
  const std::size_t directDraws = LiveDirectDrawCount(), contexts = LiveGLContextCount();
  // Removes every filter and waits until the worker has released their plug-ins; then
  // reads the memory.
  const auto emptiedMb = [&] {
    for (const auto& [which, f] : filters) {
      obs_source_filter_remove(sources[which], f);
      obs_source_release(f);
    }
    filters.clear();
    EXPECT_TRUE(ReleasedBackTo(sources[0], directDraws, contexts))
        << "the removed filters' plug-ins were not released";
    return ResidentMb();
  };
  {
    Shown shown(sources[0]);
    obs_set_output_source(kSecondChannel, sources[1]);  // shown too, on a channel of its own
    const hosting::ScopeExit hidden([] { obs_set_output_source(kSecondChannel, nullptr); });
    FirstTime(sources[0]);
    FirstTime(sources[1]);
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&] {
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    for (; elapsed() < duration; ++steps) {
      const int which = int(pick(2));
      switch (pick(7)) {
        case 0:
        case 1:
          if (filters.size() < 6) {
            obs_source_t* f = AddFilter(sources[which], effects[pick(effects.size())]);
            ASSERT_NE(f, nullptr);
            filters.emplace_back(which, f);
            ++added;
          }
          break;
        case 2:
          if (!filters.empty()) {
            const std::size_t i = pick(filters.size());
            obs_source_filter_remove(sources[filters[i].first], filters[i].second);
            obs_source_release(filters[i].second);
            filters.erase(filters.begin() + std::ptrdiff_t(i));
          }
          break;
        case 3:
          obs::ResizePattern(sources[which], pick(2) ? 640 : 480, pick(2) ? 480 : 360);
          break;
        case 4:
          if (!filters.empty()) {
            obs_source_t* f = filters[pick(filters.size())].second;
            obs_properties_t* props = obs_source_properties(f);
            obs_property_button_clicked(obs_properties_get(props, pick(2) ? "up" : "down"), f);
            obs_properties_destroy(props);
          }
          break;
        case 5:
          if (!filters.empty()) {
            obs_source_t* f = filters[pick(filters.size())].second;
            obs_source_set_enabled(f, !obs_source_enabled(f));
          }
          break;
        default:
          if (!filters.empty()) {
            obs_source_t* f = filters[pick(filters.size())].second;
            obs_data_t* settings = obs_data_create();
            obs_data_set_bool(settings, pick(3) == 0 ? "same_frame" : "sixteen_bit", pick(2) != 0);
            obs_source_update(f, settings);
            obs_data_release(settings);
          }
          break;
      }
      const std::size_t frames = 2 + pick(4);
      ASSERT_EQ(obs::WaitForRenders(sources[which], frames, obs_get_video_frame_time()).size(),
                frames)
          << "OBS stopped rendering";
      if (firstQuarterMb == 0 && elapsed() >= duration / 4) firstQuarterMb = emptiedMb();
    }
    lastMb = emptiedMb();
  }
  for (obs_source_t* source : sources) obs_source_release(source);
  ASSERT_TRUE(obs::ResetVideo(kWidth, kHeight, kFps));
  std::fprintf(stderr, "soak: %d steps, %d filters added; with none left: %.1f MB after a quarter, %.1f MB at the end\n",
               steps, added, firstQuarterMb, lastMb);
  EXPECT_GT(added, 0);
  EXPECT_LE(lastMb - firstQuarterMb, 48.0);
}

// Runs last: filters left on a source that is shown when OBS shuts down (the
// environment's tear-down) go with it.
TEST(ObsModule, ZFiltersLeftInPlaceAtShutdown) {
  obs_source_t* input = MakePattern("left on");
  for (const char* deliverable : {"gl_planes", "mosaic", "interlaced_composition"})
    obs_source_release(AddFilter(input, deliverable));
  FrameTap tap;
  obs_set_output_source(0, input);
  tap.Take(3, FirstTime(input));
  obs_source_release(input);  // the output channel keeps it
}

}  // namespace
}  // namespace lw::test

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::AddGlobalTestEnvironment(new lw::test::ObsProcess);
  return RUN_ALL_TESTS();
}
