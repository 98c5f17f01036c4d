// The OBS module inside the real libobs, headless (under Xvfb: scripts/obs.sh): the
// effects as filters on a moving test source and on a PNG through OBS's image source,
// frames read back through the raw video callback and compared with fxhost render of
// the same input; hotkeys pressed by name through OBS's hotkey system; instances,
// removal, hiding and shutdown; OBS's EGL binding and GL state around the plug-ins.
#include <EGL/egl.h>
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "lw/faults.h"
#include "lw/host/frames.h"
#include "lw/host/io.h"
#include "lw/hosting/hosted_plugin.h"
#include "obs_host.h"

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
  }
}

int LogLinesWith(const std::string& text) {
  std::lock_guard guard(logLock);
  int n = 0;
  for (const std::string& line : moduleLog) n += line.find(text) != std::string::npos;
  return n;
}

class ObsProcess : public testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(obs::Start(kWidth, kHeight, kFps, LogHandler), ""); }
  void TearDown() override { obs::Stop(); }
};

// --- Frames out of OBS ---

// fxhost render's frames as 8-bit RGB (bit replication, as the module converts back).
std::vector<std::vector<std::uint8_t>> FxhostRgb(const std::string& args, int frames,
                                                 int width = kWidth,
                                                 DisplayMode layout = DisplayMode::Rgb565,
                                                 int height = kHeight) {
  const fs::path dir = TempDir();
  const FxhostResult r = RunFxhost("render " + args + " --fps " + std::to_string(kFps) +
                                   " --frames " + std::to_string(frames) + " --output " +
                                   (dir / "out.raw").string() + " --no-progress");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  const std::vector<std::uint16_t> raw = ReadRaw(dir / "out.raw");
  fs::remove_all(dir);
  std::vector<std::vector<std::uint8_t>> out;
  const std::size_t n = std::size_t(width) * height;
  for (std::size_t k = 0; (k + 1) * n <= raw.size(); ++k) {
    std::vector<std::uint8_t> rgb(n * 3);
    host::UnpackPixels(raw.data() + k * n, rgb.data(), 3, n, layout);
    out.push_back(std::move(rgb));
  }
  return out;
}

double Psnr(const std::vector<std::uint8_t>& bgra, const std::vector<std::uint8_t>& rgb) {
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

int DifferingPixels(const std::vector<std::uint8_t>& bgra, const std::vector<std::uint8_t>& rgb) {
  int n = 0;
  for (std::size_t i = 0; i < rgb.size() / 3; ++i)
    n += bgra[4 * i + 2] != rgb[3 * i] || bgra[4 * i + 1] != rgb[3 * i + 1] ||
         bgra[4 * i] != rgb[3 * i + 2];
  return n;
}

// --- Scenes ---

obs_source_t* MakePattern(const char* name, int variant = 0, int width = kWidth) {
  return obs::MakePattern(name, variant, width, kHeight);
}

// The frames OBS drew. When its graphics thread falls behind (a busy machine), OBS
// sends the last picture again for the slots it missed, under their own times: a frame
// equal to the one before it is left out (at most half of them may be).
std::vector<OutFrame> Drawn(const std::vector<OutFrame>& frames) {
  std::vector<OutFrame> drawn;
  for (std::size_t i = 0; i < frames.size(); ++i)
    if (i == 0 || frames[i].bgra != frames[i - 1].bgra) drawn.push_back(frames[i]);
  EXPECT_GE(drawn.size() * 2, frames.size()) << "OBS repeated most frames";
  return drawn;
}

int FrameIndex(const OutFrame& f, std::uint64_t first) {
  return int(std::llround(double(f.timestamp - first) / IntervalNs()));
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

bool IsGl(const std::string& deliverable) {
  return deliverable.rfind("gl_", 0) == 0;
}

// An effect whose frame depends on the frames before it (its animation's steps, its
// trail): after a frame OBS missed it draws what fxhost's evenly spaced frames do not.
// The mosaic and the composition draw each frame on its own.
bool HasHistory(const std::string& deliverable) {
  return deliverable != "mosaic" && deliverable != "interlaced_composition";
}

// One effect on the moving pattern filling a canvas of `width` x `height`, against
// fxhost render of the same pattern at that size and OBS's frame rate: the pixel effects exact
// frame for frame (the slides at fxhost's pace), the GL effects each frame within 30 dB of fxhost's
// frame of the same time (the best of three frames either side; they are in fact equal). The
// composition takes the second pattern through its second_source setting. A frame OBS's graphics
// thread missed on a busy machine shows as a repeat of the one before; the frames after such a
// gap of an effect with a history (HasHistory) differ from fxhost's evenly spaced frames (the
// plug-in did not see the frame it missed), so the capture is tried again, up to four times, and
// after the last only the frames before the first gap are compared.
void ExpectLikeFxhost(const std::string& deliverable, int width, int height) {
  constexpr int kFrames = 20, kAttempts = 4;
  SCOPED_TRACE(deliverable + " at " + std::to_string(width) + "x" + std::to_string(height));
  const auto reference = FxhostRgb(deliverable + " --input testsrc --size " +
                                       std::to_string(width) + "x" + std::to_string(height),
                                   kFrames + 4, width, DisplayMode::Rgb565, height);
  ASSERT_EQ(reference.size(), std::size_t(kFrames + 4));
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    obs_source_t* input =
        obs::MakePattern((deliverable + std::to_string(attempt)).c_str(), 0, width, height);
    obs_data_t* settings = obs_data_create();
    obs_data_set_string(settings, "second_source", "second");
    obs_source_t* filter = AddFilter(input, deliverable, settings);
    obs_data_release(settings);
    ASSERT_NE(filter, nullptr);
    std::vector<OutFrame> frames;
    std::uint64_t first = 0;
    {
      obs::FrameTap tap(width, height);
      Shown shown(input);
      first = FirstTime(input);
      ASSERT_NE(first, 0u);
      frames = tap.Take(kFrames, first);
    }
    obs_source_filter_remove(input, filter);
    obs_source_release(filter);
    obs_source_release(input);
    ASSERT_EQ(frames.size(), std::size_t(kFrames));
    bool gap = false;
    for (std::size_t i = 1; i < frames.size(); ++i)
      gap = gap || frames[i].bgra == frames[i - 1].bgra;
    if (gap && HasHistory(deliverable) && attempt < kAttempts) continue;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const OutFrame& f = frames[i];
      const int k = FrameIndex(f, first);
      ASSERT_LT(k, kFrames + 4);
      if (i > 0 && f.bgra == frames[i - 1].bgra) {
        if (HasHistory(deliverable)) break;
        continue;
      }
      if (!IsGl(deliverable)) {
        EXPECT_EQ(DifferingPixels(f.bgra, reference[k]), 0) << "frame " << k;
        continue;
      }
      double best = 0;
      for (int j = std::max(0, k - 3); j <= std::min(kFrames + 3, k + 3); ++j)
        best = std::max(best, Psnr(f.bgra, reference[j]));
      EXPECT_GE(best, 30.0) << "frame " << k;
    }
    return;
  }
}

// A source shown twice in each frame (here on two output channels; in OBS, preview and
// program, or a projector) is drawn by the plug-in once a frame: the slide keeps
// fxhost's pace instead of moving twice as fast.
TEST(ObsModule, ASourceShownTwiceIsDrawnOnceAFrame) {
  constexpr int kFrames = 12;
  const auto reference = FxhostRgb("h_slide --input testsrc", kFrames + 4);
  obs_source_t* input = MakePattern("twice");
  obs_source_t* filter = AddFilter(input, "h_slide");
  std::vector<OutFrame> frames;
  std::uint64_t first = 0;
  {
    FrameTap tap;
    Shown shown(input);
    obs_set_output_source(1, input);
    first = FirstTime(input);
    frames = tap.Take(kFrames, first);
    obs_set_output_source(1, nullptr);
  }
  ASSERT_EQ(frames.size(), std::size_t(kFrames));
  for (const OutFrame& f : Drawn(frames)) {
    const int k = FrameIndex(f, first);
    ASSERT_LT(k, kFrames + 4);
    EXPECT_EQ(DifferingPixels(f.bgra, reference[k]), 0) << "frame " << k;
  }
  obs_source_filter_remove(input, filter);
  obs_source_release(filter);
  obs_source_release(input);
}

// Every effect at 320x240.
TEST(ObsModule, EveryEffectMatchesFxhost) {
  obs_source_t* second = MakePattern("second", 1);
  for (const std::string& deliverable : BuiltPlugins())
    ExpectLikeFxhost(deliverable, kWidth, kHeight);
  obs_source_release(second);
}

// The GL effects draw at the source's own size: three of them on a 640x480 canvas, each
// frame as fxhost draws it at 640x480.
TEST(ObsModule, GlEffectsAt640x480) {
  ASSERT_TRUE(obs::ResetVideo(640, 480, kFps));
  for (const char* deliverable : {"gl_room", "gl_mulch_cylinder", "gl_flat_rotation"})
    ExpectLikeFxhost(deliverable, 640, 480);
  ASSERT_TRUE(obs::ResetVideo(kWidth, kHeight, kFps));
}

// The pixel effects draw at the source's own size too: all seven on a 1280x720 canvas
// (the composition's second source at that size as well), each frame exactly as fxhost
// draws it at 1280x720.
TEST(ObsModule, PixelEffectsAt1280x720) {
  ASSERT_TRUE(obs::ResetVideo(1280, 720, kFps));
  obs_source_t* second = obs::MakePattern("second", 1, 1280, 720);
  for (const char* deliverable : {"mosaic", "feedback", "v_slide", "h_slide", "v_wrapped_slide",
                                  "h_wrapped_slide", "interlaced_composition"})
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

// The last frame once `count` frames came after the hotkeys' presses.
std::vector<std::uint8_t> FrameAfter(FrameTap& tap, int count) {
  const std::uint64_t now = obs_get_video_frame_time();
  const auto frames = tap.Take(count, now);
  return frames.empty() ? std::vector<std::uint8_t>() : frames.back().bgra;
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
    FrameTap tap;
    Shown shown(image);
    EXPECT_EQ(DifferingPixels(FrameAfter(tap, 5), FxhostRgb(input, 1).at(0)), 0);
    // OBS's hotkey thread takes a key's state every 25 ms: a frame between presses.
    up.Press();
    EXPECT_EQ(DifferingPixels(FrameAfter(tap, 3), FxhostRgb(input + " --keys up@0", 1).at(0)), 0);
    up.Press();
    EXPECT_EQ(DifferingPixels(FrameAfter(tap, 5), FxhostRgb(input + " --keys up@0,up@0", 1).at(0)),
              0);
    down.Press();
    EXPECT_EQ(
        DifferingPixels(FrameAfter(tap, 5), FxhostRgb(input + " --keys up@0,up@0,down@0", 1).at(0)),
        0);
    // The properties dialog's buttons reach the plug-in the same way.
    obs_properties_t* props = obs_source_properties(filter);
    obs_property_button_clicked(obs_properties_get(props, "down"), filter);
    // Their texts come from the module's locale file.
    EXPECT_STREQ(obs_property_description(obs_properties_get(props, "rgb555")),
                 "RGB555 surfaces (off: RGB565; changing it restarts the effect)");
    obs_properties_destroy(props);
    EXPECT_EQ(DifferingPixels(FrameAfter(tap, 5),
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

// The left and right halves of a frame, as RGB.
std::vector<std::uint8_t> Half(const std::vector<std::uint8_t>& bgra, int half) {
  std::vector<std::uint8_t> rgb;
  for (int y = 0; y < kHeight; ++y)
    for (int x = half * kWidth / 2; x < (half + 1) * kWidth / 2; ++x)
      for (int c = 2; c >= 0; --c) rgb.push_back(bgra[(std::size_t(y) * kWidth + x) * 4 + c]);
  return rgb;
}

// Two mosaics on two still pictures side by side in one scene: a press of the left
// one's hotkey changes the left one only, and the right one (RGB555 surfaces) draws as
// fxhost does in RGB555.
TEST(ObsModule, TwoInstancesAreIndependent) {
  constexpr int kHalf = kWidth / 2;
  obs_scene_t* scene = obs_scene_create("two");
  obs_source_t* left = obs::MakePattern("left", 0, kHalf, kHeight, true);
  obs_source_t* right = obs::MakePattern("right", 0, kHalf, kHeight, true);
  obs_data_t* rgb555 = obs_data_create();
  obs_data_set_bool(rgb555, "rgb555", true);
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
    FrameTap tap;
    Shown shown(obs_scene_get_source(scene));
    const auto before = tap.Take(1, FirstTime(left)).at(0).bgra;
    EXPECT_EQ(Half(before, 0), plain);
    EXPECT_EQ(Half(before, 1), plain555);
    up.Press();
    const auto after = FrameAfter(tap, 4);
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
  InjectFault(Fault::RegistryRead, 1000000);
  obs_source_t* filter = AddFilter(input, "feedback");
  std::vector<OutFrame> frames;
  std::uint64_t first = 0;
  {
    FrameTap tap;
    Shown shown(input);
    first = FirstTime(input);
    frames = tap.Take(10, first);
  }
  ClearFaults();
  ASSERT_EQ(frames.size(), 10u);
  for (const OutFrame& f : Drawn(frames)) {
    const int k = FrameIndex(f, first);
    const host::RgbImage expected = host::TestPattern(kWidth, kHeight, double(k) / kFps, 0);
    EXPECT_EQ(DifferingPixels(f.bgra, expected.rgb), 0) << "frame " << k;
  }
  EXPECT_EQ(LogLinesWith("lumaweave_feedback: the plug-in failed to start (CeateDll)"), 1);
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
  auto untouched = [&](const OutFrame& f) {
    const host::RgbImage expected =
        host::TestPattern(kWidth, kHeight, double(FrameIndex(f, first)) / kFps, 0);
    return DifferingPixels(f.bgra, expected.rgb) == 0;
  };
  for (const char* deliverable : {"gl_room", "feedback", "gl_room"}) {
    SCOPED_TRACE(deliverable);
    obs_source_t* filter = AddFilter(input, deliverable);
    auto frames = tap.Take(4, obs_get_video_frame_time() + 2 * IntervalNs());
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_FALSE(untouched(frames.back()));
    obs_source_set_enabled(filter, false);
    frames = tap.Take(4, obs_get_video_frame_time() + 2 * IntervalNs());
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_TRUE(untouched(frames.back()));
    obs_source_set_enabled(filter, true);
    frames = tap.Take(4, obs_get_video_frame_time() + 2 * IntervalNs());
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_FALSE(untouched(frames.back()));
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
      if (k == 2) plugin.SetRgb555(true);  // a restart: ReleaseDll, CeateDll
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
    FrameTap tap;
    Shown shown(input);
    tap.Take(10, FirstTime(input));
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
// at the video frame 8 frames after the first and on again at frame 18, on OBS's
// graphics thread, so the frames ours draws are known exactly. The slide then draws
// exactly what fxhost render draws from the frames it was given, one after the other,
// as if it had never been hidden; while hidden, the picture is the input untouched. A
// frame OBS missed (a repeat) would give the slide a step fxhost does not take: the
// capture is tried again, up to four times, then only the frames before it count.
TEST(ObsModule, AHiddenFilterDoesNotAdvance) {
  constexpr int kOff = 8, kOn = 18, kTotal = 28, kAttempts = 4;
  // fxhost's frames from the pattern frames the slide draws.
  const fs::path dir = TempDir();
  std::vector<std::vector<std::uint16_t>> drawnInput;
  std::vector<int> drawn;
  for (int k = 0; k < kTotal; ++k) {
    if (k >= kOff && k < kOn) continue;
    const host::RgbImage rgb = host::TestPattern(kWidth, kHeight, double(k) / kFps, 0);
    std::vector<std::uint16_t> packed(std::size_t(kWidth) * kHeight);
    host::PackPixels(rgb.rgb.data(), 3, packed.data(), packed.size(), DisplayMode::Rgb565);
    drawnInput.push_back(std::move(packed));
    drawn.push_back(k);
  }
  WriteRaw(dir / "in.raw", drawnInput);
  const auto reference =
      FxhostRgb("h_slide --input raw:" + (dir / "in.raw").string(), int(drawn.size()));
  fs::remove_all(dir);
  ASSERT_EQ(reference.size(), drawn.size());
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    obs_source_t* input = MakePattern(("hidden" + std::to_string(attempt)).c_str());
    obs_source_t* slide = AddFilter(input, "h_slide");
    std::uint64_t start = 0;
    bool off = false, on = false;
    obs_source_t* toggler = AddWrapFilter(input, [&](bool after) {
      if (after) return;
      const std::uint64_t now = obs_get_video_frame_time();
      if (start == 0) start = now;
      const std::uint64_t k = (now - start + IntervalNs() / 2) / IntervalNs();
      if (k >= kOff && !off) {
        obs_source_set_enabled(slide, false);
        off = true;
      }
      if (k >= kOn && !on) {
        obs_source_set_enabled(slide, true);
        on = true;
      }
    });
    std::vector<OutFrame> frames;
    std::uint64_t first = 0;
    {
      FrameTap tap;
      Shown shown(input);
      first = FirstTime(input);
      frames = tap.Take(kTotal, first);
    }
    for (obs_source_t* f : {toggler, slide}) {
      obs_source_filter_remove(input, f);
      obs_source_release(f);
    }
    obs_source_release(input);
    ASSERT_EQ(frames.size(), std::size_t(kTotal));
    bool gap = false;
    for (std::size_t i = 1; i < frames.size(); ++i)
      gap = gap || frames[i].bgra == frames[i - 1].bgra;
    if (gap && attempt < kAttempts) continue;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      if (i > 0 && frames[i].bgra == frames[i - 1].bgra) break;
      const int k = FrameIndex(frames[i], first);
      const auto at = std::find(drawn.begin(), drawn.end(), k);
      if (at == drawn.end()) {
        const host::RgbImage untouched = host::TestPattern(kWidth, kHeight, double(k) / kFps, 0);
        EXPECT_EQ(DifferingPixels(frames[i].bgra, untouched.rgb), 0) << "hidden, frame " << k;
      } else {
        EXPECT_EQ(DifferingPixels(frames[i].bgra, reference[at - drawn.begin()]), 0)
            << "frame " << k;
      }
    }
    return;
  }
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
