// The OBS module inside the real libobs, headless (under Xvfb: scripts/obs.sh): the
// effects as filters on a moving test source and on a PNG through OBS's image source,
// frames read back through the raw video callback and compared with fxhost render of
// the same input; hotkeys pressed by name through OBS's hotkey system; instances,
// removal, hiding and shutdown; OBS's EGL binding and GL state around the plug-ins.
#include <gtest/gtest.h>
#include <obs-module.h>
#include <obs-nix-platform.h>
#include <obs.h>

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
// Xlib's macros would break the headers above: last.
#include <EGL/egl.h>
#include <GL/gl.h>
#include <X11/Xlib.h>

namespace lw::test {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kFps = 30;
constexpr int kWidth = 320, kHeight = 240;

// --- A moving test source: fxhost's built-in pattern, frame k at k / F seconds, k
// counted from the first video frame it is drawn in. ---

struct PatternSource {
  obs_source_t* source;
  int variant = 0;
  int width = kWidth, height = kHeight;
  std::atomic<std::uint64_t> firstTime{0};
  gs_texture_t* texture = nullptr;
  std::int64_t shown = -1;
};

std::uint64_t IntervalNs() {
  return 1000000000ull / kFps;
}

void* PatternCreate(obs_data_t* settings, obs_source_t* source) {
  auto* p = new PatternSource{source};
  p->variant = int(obs_data_get_int(settings, "variant"));
  if (obs_data_get_int(settings, "width") > 0) p->width = int(obs_data_get_int(settings, "width"));
  if (obs_data_get_int(settings, "height") > 0)
    p->height = int(obs_data_get_int(settings, "height"));
  return p;
}

void PatternDestroy(void* data) {
  auto* p = static_cast<PatternSource*>(data);
  obs_enter_graphics();
  gs_texture_destroy(p->texture);
  obs_leave_graphics();
  delete p;
}

void PatternRender(void* data, gs_effect_t*) {
  auto* p = static_cast<PatternSource*>(data);
  const std::uint64_t now = obs_get_video_frame_time();
  std::uint64_t first = p->firstTime.load();
  if (first == 0) p->firstTime = first = now;
  const std::int64_t k = std::llround(double(now - first) / IntervalNs());
  if (p->texture == nullptr)
    p->texture = gs_texture_create(p->width, p->height, GS_RGBA, 1, nullptr, GS_DYNAMIC);
  if (k != p->shown) {
    const host::RgbImage rgb = host::TestPattern(p->width, p->height, double(k) / kFps, p->variant);
    std::vector<std::uint8_t> rgba(std::size_t(p->width) * p->height * 4, 255);
    for (std::size_t i = 0; i < rgba.size() / 4; ++i) std::memcpy(&rgba[4 * i], &rgb.rgb[3 * i], 3);
    gs_texture_set_image(p->texture, rgba.data(), p->width * 4, false);
    p->shown = k;
  }
  gs_effect_t* effect = obs_get_base_effect(OBS_EFFECT_DEFAULT);
  gs_effect_set_texture(gs_effect_get_param_by_name(effect, "image"), p->texture);
  gs_blend_state_push();
  gs_blend_function(GS_BLEND_ONE, GS_BLEND_ZERO);
  while (gs_effect_loop(effect, "Draw")) gs_draw_sprite(p->texture, 0, p->width, p->height);
  gs_blend_state_pop();
}

std::uint32_t PatternWidth(void* data) {
  return static_cast<PatternSource*>(data)->width;
}
std::uint32_t PatternHeight(void* data) {
  return static_cast<PatternSource*>(data)->height;
}

void RegisterPatternSource() {
  obs_source_info info{};
  info.id = "lw_test_pattern";
  info.type = OBS_SOURCE_TYPE_INPUT;
  info.output_flags = OBS_SOURCE_VIDEO | OBS_SOURCE_CUSTOM_DRAW;
  info.get_name = [](void*) { return "test pattern"; };
  info.create = PatternCreate;
  info.destroy = PatternDestroy;
  info.video_render = PatternRender;
  info.get_width = PatternWidth;
  info.get_height = PatternHeight;
  obs_register_source(&info);
}

// --- libobs, started once for the whole program ---

// OBS's log, passed on to standard error; the module's lines are kept for the tests.
std::mutex logLock;
std::vector<std::string> moduleLog;

void LogHandler(int level, const char* format, va_list args, void*) {
  char line[4096];
  std::vsnprintf(line, sizeof line, format, args);
  if (level <= LOG_INFO) std::fprintf(stderr, "%s\n", line);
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

bool LoadModule(const std::string& file, const std::string& data) {
  obs_module_t* module = nullptr;
  if (obs_open_module(&module, file.c_str(), data.c_str()) != MODULE_SUCCESS) return false;
  return obs_init_module(module);
}

class ObsProcess : public testing::Environment {
 public:
  void SetUp() override {
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr) << "no X display: run under xvfb-run (scripts/obs.sh)";
    base_set_log_handler(LogHandler, nullptr);
    obs_set_nix_platform(OBS_NIX_PLATFORM_X11_EGL);
    obs_set_nix_platform_display(display_);
    config_ = TempDir();
    ASSERT_TRUE(obs_startup("en-US", config_.c_str(), nullptr));
    obs_video_info video{};
    video.graphics_module = "libobs-opengl";
    video.fps_num = kFps;
    video.fps_den = 1;
    video.base_width = video.output_width = kWidth;
    video.base_height = video.output_height = kHeight;
    video.output_format = VIDEO_FORMAT_BGRA;
    video.colorspace = VIDEO_CS_SRGB;
    video.range = VIDEO_RANGE_FULL;
    video.scale_type = OBS_SCALE_POINT;
    ASSERT_EQ(obs_reset_video(&video), OBS_VIDEO_SUCCESS);
    obs_audio_info audio{48000, SPEAKERS_STEREO};
    ASSERT_TRUE(obs_reset_audio(&audio));
    const std::string system = "/usr/lib/x86_64-linux-gnu/obs-plugins/";
    ASSERT_TRUE(LoadModule(system + "image-source.so", "/usr/share/obs/obs-plugins/image-source"));
    // The build's module, or an installed one (tests/install/check_installed.sh).
    const char* module = std::getenv("LW_TEST_OBS_MODULE");
    const char* data = std::getenv("LW_TEST_OBS_DATA");
    ASSERT_TRUE(LoadModule(module ? module : LW_TEST_OBS_MODULE, data ? data : LW_TEST_OBS_DATA));
    obs_post_load_modules();
    RegisterPatternSource();
  }
  void TearDown() override {
    obs_shutdown();
    XCloseDisplay(display_);
    fs::remove_all(config_);
  }

 private:
  Display* display_ = nullptr;
  fs::path config_;
};

// --- Frames out of OBS ---

struct OutFrame {
  std::uint64_t timestamp;
  std::vector<std::uint8_t> bgra;
};

// Collects the composited frames from the raw video callback.
class FrameTap {
 public:
  FrameTap() {
    video_scale_info info{VIDEO_FORMAT_BGRA, kWidth, kHeight, VIDEO_RANGE_FULL, VIDEO_CS_SRGB};
    obs_add_raw_video_callback(&info, &FrameTap::Receive, this);
  }
  ~FrameTap() { obs_remove_raw_video_callback(&FrameTap::Receive, this); }
  // Waits until `count` frames at or after `since` arrived (at most 30 s) and returns them.
  std::vector<OutFrame> Take(std::size_t count, std::uint64_t since) {
    std::unique_lock lock(mutex_);
    auto enough = [&] {
      std::size_t n = 0;
      for (const OutFrame& f : frames_) n += f.timestamp >= since;
      return n >= count;
    };
    arrived_.wait_for(lock, std::chrono::seconds(30), enough);
    std::vector<OutFrame> out;
    for (const OutFrame& f : frames_)
      if (f.timestamp >= since && out.size() < count) out.push_back(f);
    return out;
  }

 private:
  static void Receive(void* param, video_data* frame) {
    auto* self = static_cast<FrameTap*>(param);
    OutFrame f{frame->timestamp, std::vector<std::uint8_t>(std::size_t(kWidth) * kHeight * 4)};
    for (int y = 0; y < kHeight; ++y)
      std::memcpy(f.bgra.data() + std::size_t(y) * kWidth * 4,
                  frame->data[0] + std::size_t(y) * frame->linesize[0], kWidth * 4);
    std::lock_guard lock(self->mutex_);
    self->frames_.push_back(std::move(f));
    self->arrived_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<OutFrame> frames_;
};

// fxhost render's frames as 8-bit RGB (bit replication, as the module converts back).
std::vector<std::vector<std::uint8_t>> FxhostRgb(const std::string& args, int frames,
                                                 int width = kWidth,
                                                 DisplayMode layout = DisplayMode::Rgb565) {
  const fs::path dir = TempDir();
  const FxhostResult r = RunFxhost("render " + args + " --fps " + std::to_string(kFps) +
                                   " --frames " + std::to_string(frames) + " --output " +
                                   (dir / "out.raw").string() + " --no-progress");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  const std::vector<std::uint16_t> raw = ReadRaw(dir / "out.raw");
  fs::remove_all(dir);
  std::vector<std::vector<std::uint8_t>> out;
  const std::size_t n = std::size_t(width) * kHeight;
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
  obs_data_t* settings = obs_data_create();
  obs_data_set_int(settings, "variant", variant);
  obs_data_set_int(settings, "width", width);
  obs_source_t* source = obs_source_create("lw_test_pattern", name, settings, nullptr);
  obs_data_release(settings);
  return source;
}

obs_source_t* AddFilter(obs_source_t* target, const std::string& deliverable,
                        obs_data_t* settings = nullptr) {
  obs_source_t* filter = obs_source_create(("lumaweave_" + deliverable).c_str(),
                                           deliverable.c_str(), settings, nullptr);
  if (filter != nullptr) obs_source_filter_add(target, filter);
  return filter;
}

// The first video frame a source was drawn in (our filter draws its target the frame
// it is first drawn itself), waited for.
std::uint64_t FirstTime(obs_source_t* pattern) {
  auto* data = static_cast<PatternSource*>(obs_obj_get_data(pattern));
  for (int i = 0; i < 3000 && data->firstTime == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return data->firstTime;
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

struct Shown {
  explicit Shown(obs_source_t* source) { obs_set_output_source(0, source); }
  ~Shown() { obs_set_output_source(0, nullptr); }
};

bool IsGl(const std::string& deliverable) {
  return deliverable.rfind("gl_", 0) == 0;
}

// Every effect on the moving pattern against fxhost render of the same pattern at
// OBS's frame rate: the pixel effects exact frame for frame (the slides at fxhost's
// pace), the GL effects each frame within 30 dB of fxhost's frame of the same time
// (the nearest of three frames either side: llvmpipe's timing differs run to run).
// The composition takes the second pattern through its second_source setting.
TEST(ObsModule, EveryEffectMatchesFxhost) {
  constexpr int kFrames = 20;
  obs_source_t* second = MakePattern("second", 1);
  for (const std::string& deliverable : BuiltPlugins()) {
    SCOPED_TRACE(deliverable);
    const auto reference = FxhostRgb(deliverable + " --input testsrc --size " +
                                         std::to_string(kWidth) + "x" + std::to_string(kHeight),
                                     kFrames + 4);
    ASSERT_EQ(reference.size(), std::size_t(kFrames + 4));
    obs_source_t* input = MakePattern(deliverable.c_str());
    obs_data_t* settings = obs_data_create();
    obs_data_set_string(settings, "second_source", "second");
    obs_source_t* filter = AddFilter(input, deliverable, settings);
    obs_data_release(settings);
    ASSERT_NE(filter, nullptr);
    std::vector<OutFrame> frames;
    std::uint64_t first = 0;
    {
      FrameTap tap;
      Shown shown(input);
      first = FirstTime(input);
      ASSERT_NE(first, 0u);
      frames = tap.Take(kFrames, first);
    }
    ASSERT_EQ(frames.size(), std::size_t(kFrames));
    for (const OutFrame& f : frames) {
      const int k = FrameIndex(f, first);
      ASSERT_LT(k, kFrames + 4);
      if (!IsGl(deliverable)) {
        EXPECT_EQ(DifferingPixels(f.bgra, reference[k]), 0) << "frame " << k;
        continue;
      }
      double best = 0;
      for (int j = std::max(0, k - 3); j <= std::min(kFrames + 3, k + 3); ++j)
        best = std::max(best, Psnr(f.bgra, reference[j]));
      EXPECT_GE(best, 30.0) << "frame " << k;
    }
    obs_source_filter_remove(input, filter);
    obs_source_release(filter);
    obs_source_release(input);
  }
  obs_source_release(second);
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

// Two mosaics on two sources side by side in one scene: a press of the left one's
// hotkey changes the left one only, and the right one (RGB555 surfaces) draws as
// fxhost does in RGB555.
TEST(ObsModule, TwoInstancesAreIndependent) {
  constexpr int kHalf = kWidth / 2;
  obs_scene_t* scene = obs_scene_create("two");
  obs_source_t* left = MakePattern("left", 0, kHalf);
  obs_source_t* right = MakePattern("right", 0, kHalf);
  obs_data_t* rgb555 = obs_data_create();
  obs_data_set_bool(rgb555, "rgb555", true);
  obs_source_t* a = AddFilter(left, "mosaic");
  obs_source_t* b = AddFilter(right, "mosaic", rgb555);
  obs_data_release(rgb555);
  obs_scene_add(scene, left);
  const vec2 at{float(kHalf), 0.0f};
  obs_sceneitem_set_pos(obs_scene_add(scene, right), &at);
  Hotkey up(a, "lumaweave.up");
  const std::string size =
      " --input testsrc --size " + std::to_string(kHalf) + "x" + std::to_string(kHeight);
  const auto pressed = FxhostRgb("mosaic" + size + " --keys up@0", 40, kHalf);
  const auto plain555 =
      FxhostRgb("mosaic" + size + " --pixel-format rgb555", 40, kHalf, DisplayMode::Rgb555);
  std::vector<OutFrame> frames;
  std::uint64_t first = 0;
  {
    FrameTap tap;
    Shown shown(obs_scene_get_source(scene));
    first = FirstTime(left);
    ASSERT_EQ(first, FirstTime(right));
    tap.Take(3, first);
    up.Press();
    frames = tap.Take(3, obs_get_video_frame_time() + 2 * IntervalNs());
  }
  ASSERT_EQ(frames.size(), 3u);
  for (const OutFrame& f : frames) {
    const int k = FrameIndex(f, first);
    ASSERT_LT(k, 40);
    EXPECT_EQ(Half(f.bgra, 0), pressed[k]) << "left, frame " << k;
    EXPECT_EQ(Half(f.bgra, 1), plain555[k]) << "right, frame " << k;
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
  for (const OutFrame& f : frames) {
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
    hosting::HostedPlugin plugin(PluginPath("gl_room"), false, kWidth, kHeight);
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

// The same binding check inside OBS's own drawing: a probe filter outside ours records
// the EGL binding before and after OBS draws ours inside it, on every frame.
struct Probe {
  obs_source_t* source;
  std::atomic<int> frames{0}, changed{0};
};

void ProbeRender(void* data, gs_effect_t*) {
  auto* p = static_cast<Probe*>(data);
  const GlState before = CurrentGlState();
  if (obs_source_process_filter_begin(p->source, GS_RGBA, OBS_ALLOW_DIRECT_RENDERING))
    obs_source_process_filter_end(p->source, obs_get_base_effect(OBS_EFFECT_DEFAULT), 0, 0);
  const GlState after = CurrentGlState();
  ++p->frames;
  if (before.display != after.display || before.context != after.context ||
      before.draw != after.draw || before.read != after.read || before.api != after.api)
    ++p->changed;
}

TEST(ObsModule, ObsEglBindingIsKeptWhileOurFilterDraws) {
  obs_source_info info{};
  info.id = "lw_test_probe";
  info.type = OBS_SOURCE_TYPE_FILTER;
  info.output_flags = OBS_SOURCE_VIDEO;
  info.get_name = [](void*) { return "probe"; };
  info.create = [](obs_data_t*, obs_source_t* source) -> void* { return new Probe{source}; };
  info.destroy = [](void* data) { delete static_cast<Probe*>(data); };
  info.video_render = ProbeRender;
  obs_register_source(&info);
  obs_source_t* input = MakePattern("probed");
  obs_source_t* ours = AddFilter(input, "gl_planes");
  obs_source_t* probe = obs_source_create("lw_test_probe", "probe", nullptr, nullptr);
  obs_source_filter_add(input, probe);  // the last filter added draws the others inside it
  {
    FrameTap tap;
    Shown shown(input);
    tap.Take(10, FirstTime(input));
  }
  auto* p = static_cast<Probe*>(obs_obj_get_data(probe));
  EXPECT_GE(p->frames.load(), 10);
  EXPECT_EQ(p->changed.load(), 0);
  for (obs_source_t* f : {probe, ours}) {
    obs_source_filter_remove(input, f);
    obs_source_release(f);
  }
  obs_source_release(input);
}

// A filter hidden for a while does not advance: a filter outside ours turns ours off
// at its 8th frame and on again at its 18th, on OBS's graphics thread, so the frames
// ours draws are known exactly. The slide then draws exactly what fxhost render draws
// from the frames it was given, one after the other, as if it had never been hidden;
// while hidden, the picture is the input untouched.
struct Toggler {
  obs_source_t* source;
  obs_source_t* target = nullptr;  // the filter turned off and on
  int frame = 0;
};

TEST(ObsModule, AHiddenFilterDoesNotAdvance) {
  constexpr int kOff = 8, kOn = 18, kTotal = 28;
  obs_source_info info{};
  info.id = "lw_test_toggler";
  info.type = OBS_SOURCE_TYPE_FILTER;
  info.output_flags = OBS_SOURCE_VIDEO;
  info.get_name = [](void*) { return "toggler"; };
  info.create = [](obs_data_t*, obs_source_t* source) -> void* { return new Toggler{source}; };
  info.destroy = [](void* data) { delete static_cast<Toggler*>(data); };
  info.video_render = [](void* data, gs_effect_t*) {
    auto* t = static_cast<Toggler*>(data);
    if (t->target != nullptr && t->frame == kOff) obs_source_set_enabled(t->target, false);
    if (t->target != nullptr && t->frame == kOn) obs_source_set_enabled(t->target, true);
    ++t->frame;
    if (obs_source_process_filter_begin(t->source, GS_RGBA, OBS_ALLOW_DIRECT_RENDERING))
      obs_source_process_filter_end(t->source, obs_get_base_effect(OBS_EFFECT_DEFAULT), 0, 0);
  };
  obs_register_source(&info);

  obs_source_t* input = MakePattern("hidden");
  obs_source_t* slide = AddFilter(input, "h_slide");
  obs_source_t* toggler = obs_source_create("lw_test_toggler", "toggler", nullptr, nullptr);
  static_cast<Toggler*>(obs_obj_get_data(toggler))->target = slide;
  obs_source_filter_add(input, toggler);
  std::vector<OutFrame> frames;
  std::uint64_t first = 0;
  {
    FrameTap tap;
    Shown shown(input);
    first = FirstTime(input);
    frames = tap.Take(kTotal, first);
  }
  ASSERT_EQ(frames.size(), std::size_t(kTotal));
  // The frames the slide drew, as fxhost's raw input.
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
  for (const OutFrame& f : frames) {
    const int k = FrameIndex(f, first);
    const auto at = std::find(drawn.begin(), drawn.end(), k);
    if (at == drawn.end()) {
      const host::RgbImage untouched = host::TestPattern(kWidth, kHeight, double(k) / kFps, 0);
      EXPECT_EQ(DifferingPixels(f.bgra, untouched.rgb), 0) << "hidden, frame " << k;
    } else {
      EXPECT_EQ(DifferingPixels(f.bgra, reference[at - drawn.begin()]), 0) << "frame " << k;
    }
  }
  for (obs_source_t* f : {toggler, slide}) {
    obs_source_filter_remove(input, f);
    obs_source_release(f);
  }
  obs_source_release(input);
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
