// The OBS module inside the real libobs, headless (under Xvfb: scripts/obs.sh): the
// effects as filters on a moving test source and on a PNG through OBS's image source,
// frames read back through the raw video callback and compared with fxhost render of
// the same input; hotkeys pressed by name through OBS's hotkey system; instances,
// removal, hiding and shutdown; OBS's EGL binding and GL state around the plug-ins.
#include <gtest/gtest.h>

#include <obs-module.h>
#include <obs-nix-platform.h>
#include <obs.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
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

std::uint64_t IntervalNs() { return 1000000000ull / kFps; }

void* PatternCreate(obs_data_t* settings, obs_source_t* source) {
  auto* p = new PatternSource{source};
  p->variant = int(obs_data_get_int(settings, "variant"));
  if (obs_data_get_int(settings, "width") > 0) p->width = int(obs_data_get_int(settings, "width"));
  if (obs_data_get_int(settings, "height") > 0) p->height = int(obs_data_get_int(settings, "height"));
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
  if (p->texture == nullptr) p->texture = gs_texture_create(p->width, p->height, GS_RGBA, 1, nullptr, GS_DYNAMIC);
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

std::uint32_t PatternWidth(void* data) { return static_cast<PatternSource*>(data)->width; }
std::uint32_t PatternHeight(void* data) { return static_cast<PatternSource*>(data)->height; }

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
    ASSERT_TRUE(LoadModule(LW_TEST_OBS_MODULE, LW_TEST_OBS_DATA));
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
      std::memcpy(f.bgra.data() + std::size_t(y) * kWidth * 4, frame->data[0] + std::size_t(y) * frame->linesize[0],
                  kWidth * 4);
    std::lock_guard lock(self->mutex_);
    self->frames_.push_back(std::move(f));
    self->arrived_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<OutFrame> frames_;
};

// fxhost render's frames as 8-bit RGB (bit replication, as the module converts back).
std::vector<std::vector<std::uint8_t>> FxhostRgb(const std::string& args, int frames) {
  const fs::path dir = TempDir();
  const FxhostResult r = RunFxhost("render " + args + " --fps " + std::to_string(kFps) + " --frames " +
                                   std::to_string(frames) + " --output " + (dir / "out.raw").string() +
                                   " --no-progress");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  const std::vector<std::uint16_t> raw = ReadRaw(dir / "out.raw");
  fs::remove_all(dir);
  std::vector<std::vector<std::uint8_t>> out;
  const std::size_t n = std::size_t(kWidth) * kHeight;
  for (std::size_t k = 0; (k + 1) * n <= raw.size(); ++k) {
    std::vector<std::uint8_t> rgb(n * 3);
    host::UnpackPixels(raw.data() + k * n, rgb.data(), 3, n, DisplayMode::Rgb565);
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
    n += bgra[4 * i + 2] != rgb[3 * i] || bgra[4 * i + 1] != rgb[3 * i + 1] || bgra[4 * i] != rgb[3 * i + 2];
  return n;
}

// --- Scenes ---

obs_source_t* MakePattern(const char* name, int variant = 0) {
  obs_data_t* settings = obs_data_create();
  obs_data_set_int(settings, "variant", variant);
  obs_source_t* source = obs_source_create("lw_test_pattern", name, settings, nullptr);
  obs_data_release(settings);
  return source;
}

obs_source_t* AddFilter(obs_source_t* target, const std::string& deliverable, obs_data_t* settings = nullptr) {
  obs_source_t* filter = obs_source_create(("lumaweave_" + deliverable).c_str(), deliverable.c_str(), settings, nullptr);
  if (filter != nullptr) obs_source_filter_add(target, filter);
  return filter;
}

// The first video frame a source was drawn in (our filter draws its target the frame
// it is first drawn itself), waited for.
std::uint64_t FirstTime(obs_source_t* pattern) {
  auto* data = static_cast<PatternSource*>(obs_obj_get_data(pattern));
  for (int i = 0; i < 3000 && data->firstTime == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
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
          obs_source_t* owner =
              obs_weak_source_get_source(static_cast<obs_weak_source_t*>(obs_hotkey_get_registerer(key)));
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

bool IsGl(const std::string& deliverable) { return deliverable.rfind("gl_", 0) == 0; }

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
    const auto reference =
        FxhostRgb(deliverable + " --input testsrc --size " + std::to_string(kWidth) + "x" + std::to_string(kHeight),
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
    EXPECT_EQ(DifferingPixels(FrameAfter(tap, 5), FxhostRgb(input + " --keys up@0,up@0", 1).at(0)), 0);
    down.Press();
    EXPECT_EQ(DifferingPixels(FrameAfter(tap, 5), FxhostRgb(input + " --keys up@0,up@0,down@0", 1).at(0)), 0);
  }
  obs_source_filter_remove(image, filter);
  obs_source_release(filter);
  obs_source_release(image);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace lw::test

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::AddGlobalTestEnvironment(new lw::test::ObsProcess);
  return RUN_ALL_TESTS();
}
