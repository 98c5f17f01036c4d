/*
 * Hosts libobs headless for tests. Start opens an X display, starts libobs with a canvas two rows
 * taller than the picture, loads modules, registers a pattern input, a stamp input and a
 * pass-through filter, and creates a private stamp source; Stop undoes this. The pattern draws
 * TestPattern frames by elapsed frame intervals and logs each distinct video frame time, waking
 * WaitForRenders. While a Shown lives, the stamp writes RenderNumber of the frame time into the
 * row under the picture, and FrameTap decodes it from each raw frame. DrawLog and FrameTap append
 * under a lock and notify waiters.
 */
#include "obs_host.h"

#include <obs-nix-platform.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "harness.h"
#include "lw/host/io.h"
// Xlib's macros would break the headers above: last.
#include <X11/Xlib.h>

namespace lw::test::obs {

namespace {

// The divisor of IntervalNs and so of the pattern's frame index; changed only when ResetVideo
// succeeds.
std::uint32_t framesPerSecond = 30;
// The picture's height without the stamp rows: the y at which StampRender draws its row, and part
// of the stamp source's reported height.
int pictureHeight = 0;
// The stamp row's source, shown on the last output channel (drawn last, over the row
// below the picture only) while a Shown lives.
constexpr std::uint32_t kStampChannel = MAX_CHANNELS - 1;
// Created by Start after the source types are registered and released by Stop; Shown puts it on
// kStampChannel.
obs_source_t* stampSource = nullptr;
// Handed to libobs as its X display, so it stays open from Start until after obs_shutdown in Stop.
Display* display = nullptr;
// A fresh temporary folder for each Start, removed with all its contents by Stop.
std::filesystem::path configFolder;

// Per-instance state of the pattern input. PatternUpdate writes the atomics and the graphics
// thread reads them; the texture fields and shown are touched only in render and destroy;
// renderTimes is guarded by renderLock and signalled through rendered.
struct PatternSource {
  explicit PatternSource(obs_source_t* s) : source(s) {}
  obs_source_t* source;
  std::atomic<int> variant = 0;
  std::atomic<int> width = 0, height = 0;  // changed by obs_source_update
  std::atomic<bool> still = false;
  // Video frame time of the first render, and 0 until then; frame indices count from it.
  std::atomic<std::uint64_t> firstTime{0};
  gs_texture_t* texture = nullptr;
  int textureW = 0, textureH = 0;
  // Index of the pattern frame now in the texture; -1 forces an upload on the next render.
  std::int64_t shown = -1;
  std::mutex renderLock;
  std::condition_variable rendered;
  // The distinct video frame times the source was rendered at, in order.
  std::vector<std::uint64_t> renderTimes;
};

constexpr auto kPatience = std::chrono::seconds(120);  // a failsafe, not a pace

// Called at creation and by each obs_source_update; a new size takes effect at the next render,
// which sees the changed width or height and rebuilds the texture.
void PatternUpdate(void* data, obs_data_t* settings) {
  auto* p = static_cast<PatternSource*>(data);
  p->variant = int(obs_data_get_int(settings, "variant"));
  p->width = int(obs_data_get_int(settings, "width"));
  p->height = int(obs_data_get_int(settings, "height"));
  p->still = obs_data_get_bool(settings, "still");
}

// The returned pointer is the data argument that every other callback of this source receives.
void* PatternCreate(obs_data_t* settings, obs_source_t* source) {
  auto* p = new PatternSource(source);
  PatternUpdate(p, settings);
  return p;
}

// The texture is a graphics object, so it is destroyed inside the graphics context before the
// state is freed.
void PatternDestroy(void* data) {
  auto* p = static_cast<PatternSource*>(data);
  obs_enter_graphics();
  gs_texture_destroy(p->texture);
  obs_leave_graphics();
  delete p;
}

// Draws at the current transform with blending ONE, ZERO, so the texture's pixels, alpha included,
// replace what lies beneath instead of mixing with it.
void DrawTexture(gs_texture_t* texture, std::uint32_t width, std::uint32_t height) {
  gs_effect_t* effect = obs_get_base_effect(OBS_EFFECT_DEFAULT);
  gs_effect_set_texture(gs_effect_get_param_by_name(effect, "image"), texture);
  gs_blend_state_push();
  gs_blend_function(GS_BLEND_ONE, GS_BLEND_ZERO);
  while (gs_effect_loop(effect, "Draw")) gs_draw_sprite(texture, 0, width, height);
  gs_blend_state_pop();
}

// Records the frame time, then shows pattern frame k: the time since the first render in frame
// intervals, rounded. At 30 fps a render 100000000 ns after the first gives k =
// llround(3.00000003) = 3, drawn from TestPattern at 3 / 30 s. A zero or negative size draws and
// records nothing.
void PatternRender(void* data, gs_effect_t*) {
  auto* p = static_cast<PatternSource*>(data);
  const int width = p->width, height = p->height;
  if (width <= 0 || height <= 0) return;
  const std::uint64_t now = obs_get_video_frame_time();
  std::uint64_t first = p->firstTime.load();
  if (first == 0) p->firstTime = first = now;
  {
    std::lock_guard guard(p->renderLock);
    // A second draw within the same video frame has the same time and is not recorded again.
    if (p->renderTimes.empty() || p->renderTimes.back() != now) p->renderTimes.push_back(now);
  }
  // Waiters re-check their condition under the lock, so notifying after releasing it is enough.
  p->rendered.notify_all();
  const std::int64_t k = p->still ? 0 : std::llround(double(now - first) / IntervalNs());
  // The first render or a resize replaces the texture and forces an upload.
  if (p->texture == nullptr || p->textureW != width || p->textureH != height) {
    gs_texture_destroy(p->texture);
    p->texture = gs_texture_create(width, height, GS_RGBA, 1, nullptr, GS_DYNAMIC);
    p->textureW = width;
    p->textureH = height;
    p->shown = -1;
  }
  // Uploads only when the frame index changed, so renders within one pattern frame reuse the
  // texture.
  if (k != p->shown) {
    const host::RgbImage rgb =
        host::TestPattern(width, height, double(k) / framesPerSecond, p->variant);
    // RGB to RGBA: every byte starts at 255, and each pixel's three colour bytes are copied over
    // the first three, leaving alpha opaque.
    std::vector<std::uint8_t> rgba(std::size_t(width) * height * 4, 255);
    for (std::size_t i = 0; i < rgba.size() / 4; ++i) std::memcpy(&rgba[4 * i], &rgb.rgb[3 * i], 3);
    gs_texture_set_image(p->texture, rgba.data(), width * 4, false);
    p->shown = k;
  }
  DrawTexture(p->texture, width, height);
}

// The stamp row: the render's number in six grey pixels of four bits each, the most
// significant first (a level of 17 a step, so that OBS's colour handling, which may move
// a value by a step or two, cannot change it), drawn fresh in every render.
constexpr int kStampDigits = 6;
constexpr int kStampRows = 2;
// The texture is one row as wide as the canvas base width and is rebuilt whenever that width
// changes.
struct StampSource {
  gs_texture_t* texture = nullptr;
  std::uint32_t width = 0;
};

// Repaints the row on each render from the current video frame time. At 30 fps a frame time of
// 1000000000 ns gives n = 30 = 0x00001E, digits 0,0,0,0,1,14, so the first six pixels get levels
// 0,0,0,0,17,238 and the rest of the row stays white.
void StampRender(void* data, gs_effect_t*) {
  auto* s = static_cast<StampSource*>(data);
  obs_video_info video{};
  // Without video info there is no canvas width, so nothing is drawn.
  if (!obs_get_video_info(&video)) return;
  if (s->texture == nullptr || s->width != video.base_width) {
    gs_texture_destroy(s->texture);
    s->width = video.base_width;
    s->texture = gs_texture_create(s->width, 1, GS_RGBA, 1, nullptr, GS_DYNAMIC);
  }
  const std::uint32_t n = RenderNumber(obs_get_video_frame_time());
  std::vector<std::uint8_t> row(std::size_t(s->width) * 4, 255);
  // A canvas narrower than six pixels keeps only the digits that fit.
  for (int i = 0; i < kStampDigits && i < int(s->width); ++i) {
    const std::uint8_t level = std::uint8_t(17 * ((n >> (4 * (kStampDigits - 1 - i))) & 15));
    for (int c = 0; c < 3; ++c) row[4 * std::size_t(i) + std::size_t(c)] = level;
  }
  gs_texture_set_image(s->texture, row.data(), s->width * 4, false);
  gs_matrix_push();
  // Moves the row down past the picture, onto the first of the stamp rows.
  gs_matrix_translate3f(0.0f, float(pictureHeight), 0.0f);
  DrawTexture(s->texture, s->width, 1);
  gs_matrix_pop();
}

// The pass-through filter's state: its own source for the filter calls, and the callback set by
// AddWrapFilter, which is skipped while empty.
struct WrapFilter {
  obs_source_t* source;
  std::function<void(bool)> around;
};

void WrapRender(void* data, gs_effect_t*) {
  auto* w = static_cast<WrapFilter*>(data);
  if (w->around) w->around(false);
  // Draws the filter's target unchanged with the default effect; when begin fails nothing is
  // drawn, yet both callbacks still run.
  if (obs_source_process_filter_begin(w->source, GS_RGBA, OBS_ALLOW_DIRECT_RENDERING))
    obs_source_process_filter_end(w->source, obs_get_base_effect(OBS_EFFECT_DEFAULT), 0, 0);
  if (w->around) w->around(true);
}

// Start calls this after the modules load and before creating the stamp source, whose type id is
// defined here.
void RegisterSources() {
  obs_source_info pattern{};
  pattern.id = "lw_test_pattern";
  pattern.type = OBS_SOURCE_TYPE_INPUT;
  pattern.output_flags = OBS_SOURCE_VIDEO | OBS_SOURCE_CUSTOM_DRAW;
  pattern.get_name = [](void*) { return "test pattern"; };
  pattern.create = PatternCreate;
  pattern.update = PatternUpdate;
  pattern.destroy = PatternDestroy;
  pattern.video_render = PatternRender;
  // Sizes come from the atomics, so a resize is reported from the next query on.
  pattern.get_width = [](void* data) {
    return std::uint32_t(static_cast<PatternSource*>(data)->width.load());
  };
  pattern.get_height = [](void* data) {
    return std::uint32_t(static_cast<PatternSource*>(data)->height.load());
  };
  obs_register_source(&pattern);

  obs_source_info stamp{};
  stamp.id = "lw_test_stamp";
  stamp.type = OBS_SOURCE_TYPE_INPUT;
  stamp.output_flags = OBS_SOURCE_VIDEO | OBS_SOURCE_CUSTOM_DRAW;
  stamp.get_name = [](void*) { return "stamp"; };
  stamp.create = [](obs_data_t*, obs_source_t*) -> void* { return new StampSource; };
  stamp.destroy = [](void* data) {
    auto* s = static_cast<StampSource*>(data);
    obs_enter_graphics();
    gs_texture_destroy(s->texture);
    obs_leave_graphics();
    delete s;
  };
  stamp.video_render = StampRender;
  stamp.get_width = [](void* data) { return static_cast<StampSource*>(data)->width; };
  // Reported as tall as the whole canvas, picture plus stamp rows, although only the row at
  // pictureHeight is drawn.
  stamp.get_height = [](void*) { return std::uint32_t(pictureHeight + kStampRows); };
  obs_register_source(&stamp);

  obs_source_info wrap{};
  wrap.id = "lw_test_wrap";
  wrap.type = OBS_SOURCE_TYPE_FILTER;
  wrap.output_flags = OBS_SOURCE_VIDEO;
  wrap.get_name = [](void*) { return "wrap"; };
  wrap.create = [](obs_data_t*, obs_source_t* source) -> void* {
    return new WrapFilter{source, {}};
  };
  wrap.destroy = [](void* data) { delete static_cast<WrapFilter*>(data); };
  wrap.video_render = WrapRender;
  obs_register_source(&wrap);
}

// Opens the module's binary with its data folder and runs its initialisation; false when either
// step fails.
bool LoadModule(const std::string& file, const std::string& data) {
  obs_module_t* module = nullptr;
  if (obs_open_module(&module, file.c_str(), data.c_str()) != MODULE_SUCCESS) return false;
  return obs_init_module(module);
}

}  // namespace

// Nanoseconds per frame, truncated: 30 fps gives 33333333.
std::uint64_t IntervalNs() {
  return 1000000000ull / framesPerSecond;
}

// The frame time in frame intervals, rounded and cut to 24 bits, the six four-bit digits the stamp
// row holds; 0x1000005 intervals wraps to 5.
std::uint32_t RenderNumber(std::uint64_t time) {
  return std::uint32_t(std::llround(double(time) / double(IntervalNs()))) & 0xFFFFFF;
}

// Start must have created the stamp source; the destructor clears the stamp channel first, then
// channel 0.
Shown::Shown(obs_source_t* source) {
  obs_set_output_source(0, source);
  obs_set_output_source(kStampChannel, stampSource);
}

Shown::~Shown() {
  obs_set_output_source(kStampChannel, nullptr);
  obs_set_output_source(0, nullptr);
}

// The frame rate and picture height are stored only on success, so a failed reset leaves the frame
// clock and the stamp's position as they were.
bool ResetVideo(int width, int height, std::uint32_t fps) {
  obs_video_info video{};
  video.graphics_module = "libobs-opengl";
  video.fps_num = fps;
  video.fps_den = 1;
  video.base_width = video.output_width = std::uint32_t(width);
  // The stamp row and one more: OBS rounds an output height down to an even number.
  video.base_height = video.output_height = std::uint32_t(height + kStampRows);
  // RGBA output delivers all-zero frames with libobs-opengl; BGRA works.
  video.output_format = VIDEO_FORMAT_BGRA;
  video.colorspace = VIDEO_CS_SRGB;
  video.range = VIDEO_RANGE_FULL;
  video.scale_type = OBS_SCALE_POINT;
  if (obs_reset_video(&video) != OBS_VIDEO_SUCCESS) return false;
  framesPerSecond = fps;
  pictureHeight = height;
  return true;
}

// Order matters: the X display before the platform settings, startup before video and audio,
// modules before obs_post_load_modules, and registration before the stamp source is created.
std::string Start(int width, int height, std::uint32_t fps, log_handler_t log) {
  if (log != nullptr) base_set_log_handler(log, nullptr);
  display = XOpenDisplay(nullptr);
  if (display == nullptr) return "no X display: run under xvfb-run (scripts/obs.sh)";
  obs_set_nix_platform(OBS_NIX_PLATFORM_X11_EGL);
  obs_set_nix_platform_display(display);
  // A module configuration folder of its own, or rtmp-services writes into the
  // current directory.
  configFolder = TempDir();
  if (!obs_startup("en-US", configFolder.c_str(), nullptr)) return "obs_startup failed";
  if (!ResetVideo(width, height, fps)) return "obs_reset_video failed";
  obs_audio_info audio{48000, SPEAKERS_STEREO};
  if (!obs_reset_audio(&audio)) return "obs_reset_audio failed";
  // Not obs_load_all_modules: Debian's frontend-tools.so aborts without a Qt
  // application. The build's module, or an installed one (check_installed.sh).
  if (!LoadObsModule("image-source")) return "cannot load OBS's image source";
  // When set, these environment variables override the build's module and data paths.
  const char* module = std::getenv("LW_TEST_OBS_MODULE");
  const char* data = std::getenv("LW_TEST_OBS_DATA");
  if (!LoadModule(module ? module : LW_TEST_OBS_MODULE, data ? data : LW_TEST_OBS_DATA))
    return "cannot load the module lumaweave-fx";
  obs_post_load_modules();
  RegisterSources();
  // A private source, so it is not listed among the user's sources; Stop releases this reference.
  stampSource = obs_source_create_private("lw_test_stamp", "stamp", nullptr);
  return "";
}

// Fixed Debian multiarch install paths; the module name picks both the .so and its data folder.
bool LoadObsModule(const std::string& name) {
  return LoadModule("/usr/lib/x86_64-linux-gnu/obs-plugins/" + name + ".so",
                    "/usr/share/obs/obs-plugins/" + name);
}

// Releases the stamp source before obs_shutdown, closes the X display only once libobs is down,
// then deletes the config folder.
void Stop() {
  obs_source_release(stampSource);
  stampSource = nullptr;
  obs_shutdown();
  if (display != nullptr) XCloseDisplay(display);
  display = nullptr;
  std::filesystem::remove_all(configFolder);
}

// Returns a new reference, or null; the settings object is released once the source has taken it.
obs_source_t* MakePattern(const char* name, int variant, int width, int height, bool still) {
  obs_data_t* settings = obs_data_create();
  obs_data_set_int(settings, "variant", variant);
  obs_data_set_int(settings, "width", width);
  obs_data_set_int(settings, "height", height);
  obs_data_set_bool(settings, "still", still);
  obs_source_t* source = obs_source_create("lw_test_pattern", name, settings, nullptr);
  obs_data_release(settings);
  return source;
}

// Goes through obs_source_update, so PatternUpdate stores the size and the next render rebuilds
// the texture.
void ResizePattern(obs_source_t* pattern, int width, int height) {
  obs_data_t* settings = obs_data_create();
  obs_data_set_int(settings, "width", width);
  obs_data_set_int(settings, "height", height);
  obs_source_update(pattern, settings);
  obs_data_release(settings);
}

// The first render time later than 0, waited for up to kPatience.
std::uint64_t FirstTime(obs_source_t* pattern) {
  const std::vector<std::uint64_t> first = WaitForRenders(pattern, 1);
  return first.empty() ? 0 : first[0];
}

// A copy taken under the lock, so it does not change as rendering continues.
std::vector<std::uint64_t> RenderTimes(obs_source_t* pattern) {
  auto* p = static_cast<PatternSource*>(obs_obj_get_data(pattern));
  std::lock_guard guard(p->renderLock);
  return p->renderTimes;
}

// `pattern` must come from MakePattern, because its data is cast to PatternSource. The predicate
// rebuilds `out` on every wake: the first `count` times strictly after `after`, in render order.
// The extra call after the wait fills `out` from the final state, whether the wait met its count
// or timed out. Given times {10, 20, 30}, after 10 and count 5, it returns {20, 30} once kPatience
// runs out.
std::vector<std::uint64_t> WaitForRenders(obs_source_t* pattern, std::size_t count,
                                          std::uint64_t after) {
  auto* p = static_cast<PatternSource*>(obs_obj_get_data(pattern));
  std::unique_lock lock(p->renderLock);
  std::vector<std::uint64_t> out;
  auto enough = [&] {
    out.clear();
    for (std::uint64_t t : p->renderTimes)
      if (t > after && out.size() < count) out.push_back(t);
    return out.size() >= count;
  };
  p->rendered.wait_for(lock, kPatience, enough);
  enough();
  return out;
}

// Listens on the filter's own signal handler from construction to destruction, so the filter must
// outlive the log.
DrawLog::DrawLog(obs_source_t* filter) : handler_(obs_source_get_signal_handler(filter)) {
  signal_handler_connect(handler_, "lumaweave_frame", &DrawLog::Receive, this);
}

DrawLog::~DrawLog() {
  signal_handler_disconnect(handler_, "lumaweave_frame", &DrawLog::Receive, this);
}

// Runs on whichever thread emits the signal; each call appends one frame, so frames_ keeps
// emission order.
void DrawLog::Receive(void* param, calldata_t* data) {
  auto* self = static_cast<DrawLog*>(param);
  {
    std::lock_guard guard(self->mutex_);
    self->frames_.push_back({std::uint64_t(calldata_int(data, "timestamp")),
                             std::uint32_t(calldata_int(data, "clock")),
                             int(calldata_int(data, "width")), int(calldata_int(data, "height")),
                             calldata_bool(data, "rgb555"), calldata_bool(data, "sixteen_bit"),
                             std::uint64_t(calldata_int(data, "shown")),
                             int(calldata_int(data, "skipped"))});
  }
  self->arrived_.notify_all();
}

// Returns a copy of the first min(count, received) frames; later frames stay in the log.
std::vector<DrawnFrame> DrawLog::Wait(std::size_t count) {
  std::unique_lock lock(mutex_);
  arrived_.wait_for(lock, kPatience, [&] { return frames_.size() >= count; });
  return {frames_.begin(), frames_.begin() + std::ptrdiff_t(std::min(count, frames_.size()))};
}

std::size_t DrawLog::size() {
  std::lock_guard guard(mutex_);
  return frames_.size();
}

obs_source_t* AddFilter(obs_source_t* target, const std::string& deliverable,
                        obs_data_t* settings) {
  // The type id is "lumaweave_" plus the deliverable, and the filter is named after the
  // deliverable; the result is null when no such type is registered, and then nothing is added.
  obs_source_t* filter = obs_source_create(("lumaweave_" + deliverable).c_str(),
                                           deliverable.c_str(), settings, nullptr);
  if (filter != nullptr) obs_source_filter_add(target, filter);
  return filter;
}

obs_source_t* AddWrapFilter(obs_source_t* target, std::function<void(bool after)> around) {
  obs_source_t* filter = obs_source_create("lw_test_wrap", "wrap", nullptr, nullptr);
  // The callback is set before the filter joins the target, so its first render already sees it.
  static_cast<WrapFilter*>(obs_obj_get_data(filter))->around = std::move(around);
  obs_source_filter_add(target, filter);
  return filter;
}

// Asks for frames at the canvas's full size, stamp rows included, in BGRA, full range and sRGB,
// matching what ResetVideo set.
FrameTap::FrameTap(int width, int height) : width_(width), height_(height) {
  video_scale_info info{VIDEO_FORMAT_BGRA, std::uint32_t(width), std::uint32_t(height + kStampRows),
                        VIDEO_RANGE_FULL, VIDEO_CS_SRGB};
  obs_add_raw_video_callback(&info, &FrameTap::Receive, this);
}

FrameTap::~FrameTap() {
  obs_remove_raw_video_callback(&FrameTap::Receive, this);
}

// Returns, in arrival order, the first `count` frames with a timestamp at or after `since`; fewer
// after a timeout.
std::vector<OutFrame> FrameTap::Take(std::size_t count, std::uint64_t since) {
  std::unique_lock lock(mutex_);
  auto enough = [&] {
    std::size_t n = 0;
    for (const OutFrame& f : frames_) n += f.timestamp >= since;
    return n >= count;
  };
  arrived_.wait_for(lock, kPatience, enough);
  std::vector<OutFrame> out;
  for (const OutFrame& f : frames_)
    if (f.timestamp >= since && out.size() < count) out.push_back(f);
  return out;
}

// Inclusive at both ends; frames outside [first, last] are left out of the result but kept in the
// tap.
std::vector<OutFrame> FrameTap::Between(std::uint64_t first, std::uint64_t last) {
  std::unique_lock lock(mutex_);
  arrived_.wait_for(lock, kPatience, [&] {
    return std::any_of(frames_.begin(), frames_.end(),
                       [&](const OutFrame& f) { return f.timestamp >= last; });
  });
  std::vector<OutFrame> out;
  for (const OutFrame& f : frames_)
    if (f.timestamp >= first && f.timestamp <= last) out.push_back(f);
  return out;
}

// Runs on the libobs thread that delivers raw video. The stamp sits at row height_, and each of
// its first six pixels gives a digit from its green byte (offset 1 in BGRA) as round(level / 17)
// mod 16: 238 and 240 give 14, 255 gives 15. Picture rows are copied one at a time because
// linesize may exceed width * 4 bytes.
void FrameTap::Receive(void* param, video_data* frame) {
  auto* self = static_cast<FrameTap*>(param);
  const std::size_t row = std::size_t(self->width_) * 4;
  const std::uint8_t* stamp = frame->data[0] + std::size_t(self->height_) * frame->linesize[0];
  std::uint32_t shows = 0;
  for (int i = 0; i < kStampDigits; ++i)
    shows = shows << 4 | std::uint32_t(std::lround(stamp[4 * i + 1] / 17.0)) % 16;  // green
  OutFrame f{frame->timestamp, shows, std::vector<std::uint8_t>(row * self->height_)};
  for (int y = 0; y < self->height_; ++y)
    std::memcpy(f.bgra.data() + y * row, frame->data[0] + std::size_t(y) * frame->linesize[0], row);
  std::lock_guard lock(self->mutex_);
  self->frames_.push_back(std::move(f));
  self->arrived_.notify_all();
}

}  // namespace lw::test::obs
