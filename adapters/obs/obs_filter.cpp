#include "obs_filter.h"

#include <graphics/graphics.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "lw/glcontext.h"
#include "lw/hosting/frame_clock.h"
#include "lw/hosting/hosted_plugin.h"
#include "lw/hosting/plugin_record.h"
#include "lw/hosting/scope_exit.h"

namespace lw::obs {

namespace {

using hosting::FrameClock;
using hosting::HostedPlugin;

constexpr const char* kSixteenBit = "sixteen_bit";
constexpr const char* kRgb555 = "rgb555";
constexpr const char* kSecondSource = "second_source";
// Sent on the graphics thread after each frame the plug-in drew: OBS's video frame time
// (ns), the plug-in's clock at its EffectOut (ms), the frame's size and whether the
// plug-in's surfaces were 16-bit (the 16-bit colour setting) and RGB555. A script, or a test, can follow which of OBS's frames
// the effect drew, at which of its own times, and when a resize or a restart took effect.
constexpr const char* kFrameSignal =
    "void lumaweave_frame(ptr source, int timestamp, int clock, int width, int height, "
    "bool rgb555, bool sixteen_bit)";

// The picture of a source drawn into a texture at a given size, and read back.
struct Capture {
  gs_texrender_t* texrender = nullptr;
  gs_stagesurf_t* stage = nullptr;
  std::uint32_t width = 0, height = 0;
  std::uint8_t* data = nullptr;  // while mapped
  std::uint32_t linesize = 0;

  // Graphics context held.
  void Destroy() {
    Unmap();
    gs_texrender_destroy(texrender);
    gs_stagesurface_destroy(stage);
    texrender = nullptr;
    stage = nullptr;
  }
  // Starts drawing into the texture (without blending; cleared first when what is drawn
  // may not cover it), or returns false.
  bool Begin(std::uint32_t w, std::uint32_t h, std::uint32_t viewW, std::uint32_t viewH,
             bool clear) {
    if (texrender == nullptr) texrender = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
    if (stage == nullptr || width != w || height != h) {
      gs_stagesurface_destroy(stage);
      stage = gs_stagesurface_create(w, h, GS_RGBA);
      width = w;
      height = h;
    }
    gs_texrender_reset(texrender);
    if (texrender == nullptr || stage == nullptr || !gs_texrender_begin(texrender, w, h))
      return false;
    if (clear) {
      vec4 transparent{};
      gs_clear(GS_CLEAR_COLOR, &transparent, 0.0f, 0);
    }
    gs_ortho(0.0f, float(viewW), 0.0f, float(viewH), -100.0f, 100.0f);
    gs_blend_state_push();
    gs_blend_function(GS_BLEND_ONE, GS_BLEND_ZERO);
    return true;
  }
  void End() {
    gs_blend_state_pop();
    gs_texrender_end(texrender);
  }
  // The pixels on the CPU (RGBA rows `linesize` apart) until Unmap.
  bool Map() {
    gs_stage_texture(stage, gs_texrender_get_texture(texrender));
    return gs_stagesurface_map(stage, &data, &linesize);
  }
  void Unmap() {
    if (data != nullptr) gs_stagesurface_unmap(stage);
    data = nullptr;
  }
};

// The thread that gets the filters' plug-ins ready (their start, a restart for another
// pixel format, a new size) and releases them, so that OBS's graphics thread never
// pays for it: a GL plug-in's start costs several frames (its context, its scene, the
// driver compiling the scene's shaders at its first drawing). One for the module:
// calls into plug-ins are serialised by the process-wide host-call lock anyway.
class Worker {
 public:
  ~Worker() { Stop(); }
  void Post(std::function<void()> job) {
    {
      std::lock_guard guard(lock_);
      if (!stopped_) {
        jobs_.push_back(std::move(job));
        if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
        queued_.notify_one();
        return;
      }
    }
    job();  // the module is being unloaded: nothing else would run it
  }
  // Does what is queued, then ends the thread (the module is unloaded next).
  void Stop() {
    {
      std::lock_guard guard(lock_);
      stopped_ = true;
      queued_.notify_one();
    }
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Run() {
    bool lowered = false;
    std::unique_lock guard(lock_);
    for (;;) {
      queued_.wait(guard, [&] { return stopped_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      guard.unlock();
      job();
      job = nullptr;  // what it held (a plug-in whose filter is gone) goes here too
      if (!lowered && LiveGLContextCount() > 0) {
        // On a machine with few cores the starts' compiling and drawing would take
        // processor time from OBS's graphics thread: the worker yields it (nice 10).
        // Only once Mesa's display exists: llvmpipe's drawing threads, made with it by
        // the thread that starts the first GL plug-in, keep the priority they have.
        setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
        lowered = true;
      }
      guard.lock();
    }
  }

  std::mutex lock_;
  std::condition_variable queued_;
  std::deque<std::function<void()>> jobs_;
  std::thread thread_;
  bool stopped_ = false;
};

Worker& TheWorker() {
  static Worker worker;
  return worker;
}

// A filter's plug-in, shared with the worker's jobs for it: whichever lets go last
// releases it, so a filter removed during a start neither waits for it nor leaks.
struct Hosted {
  Hosted(std::unique_ptr<HostedPlugin> p, std::string kindId)
      : plugin(std::move(p)), id(std::move(kindId)) {}
  const std::unique_ptr<HostedPlugin> plugin;
  const std::string id;
  // A job has the plug-in: the graphics thread passes the picture through meanwhile.
  // Set on the graphics thread only, cleared by the worker.
  std::atomic<bool> busy{false};
  // The "16-bit colour" and "RGB555 surfaces" settings, handed to the plug-in on the
  // graphics thread while no job has it, so that a change always goes through the
  // worker's restart.
  std::atomic<bool> sixteenBit{false};
  std::atomic<bool> rgb555{false};
  std::atomic<bool> loggedFailure{false};
  std::atomic<bool> removed{false};  // the filter is gone: a start not begun is not made

  void LogFailure(const char* what) {
    if (loggedFailure.exchange(true)) return;
    blog(LOG_WARNING, "[lumaweave-fx] %s: %s; the picture passes through", id.c_str(), what);
  }
};

struct Filter {
  Filter(FilterKind* k, obs_source_t* s) : kind(k), source(s) {}
  FilterKind* kind;
  obs_source_t* source;
  std::shared_ptr<Hosted> hosted;  // null when the plug-in could not be loaded
  FrameClock clock;

  obs_hotkey_pair_id arrows = OBS_INVALID_HOTKEY_PAIR_ID;
  obs_hotkey_pair_id stream = OBS_INVALID_HOTKEY_PAIR_ID;

  // The composition's second source, by name, held weakly.
  std::mutex secondLock;
  obs_weak_source_t* second = nullptr;

  // Graphics thread only.
  Capture input, input2;
  gs_texture_t* output = nullptr;
  std::uint32_t outputW = 0, outputH = 0;
  std::vector<std::uint8_t> pixels;  // the plug-in's picture, RGBA
  std::uint64_t lastFrameTime = 0;
  bool drawn = false;             // `output` holds the frame of lastFrameTime
  bool renderedSinceTick = true;  // false while the filter is not drawn (hidden)
  bool rendering = false;         // guards against a second source that shows this one
};

// --- Events: hotkeys and the property buttons ---

void QueueKey(Filter* f, std::uint32_t code) {
  if (f->hosted) f->hosted->plugin->QueueKey(code);
}
void QueuePlay(Filter* f) {
  if (f->hosted) f->hosted->plugin->QueuePlay();
}
void QueueStop(Filter* f) {
  if (f->hosted) f->hosted->plugin->QueueStop();
}

bool UpHotkey(void* data, obs_hotkey_pair_id, obs_hotkey_t*, bool pressed) {
  if (pressed) QueueKey(static_cast<Filter*>(data), hosting::kUpKey);
  return true;
}
bool DownHotkey(void* data, obs_hotkey_pair_id, obs_hotkey_t*, bool pressed) {
  if (pressed) QueueKey(static_cast<Filter*>(data), hosting::kDownKey);
  return true;
}
bool PlayHotkey(void* data, obs_hotkey_pair_id, obs_hotkey_t*, bool pressed) {
  if (pressed) QueuePlay(static_cast<Filter*>(data));
  return true;
}
bool StopHotkey(void* data, obs_hotkey_pair_id, obs_hotkey_t*, bool pressed) {
  if (pressed) QueueStop(static_cast<Filter*>(data));
  return true;
}

bool UpButton(obs_properties_t*, obs_property_t*, void* data) {
  QueueKey(static_cast<Filter*>(data), hosting::kUpKey);
  return false;
}
bool DownButton(obs_properties_t*, obs_property_t*, void* data) {
  QueueKey(static_cast<Filter*>(data), hosting::kDownKey);
  return false;
}
bool PlayButton(obs_properties_t*, obs_property_t*, void* data) {
  QueuePlay(static_cast<Filter*>(data));
  return false;
}
bool StopButton(obs_properties_t*, obs_property_t*, void* data) {
  QueueStop(static_cast<Filter*>(data));
  return false;
}

// --- The second source ---

void SetSecond(Filter* f, const char* name) {
  obs_weak_source_t* weak = nullptr;
  if (name != nullptr && *name != '\0') {
    obs_source_t* found = obs_get_source_by_name(name);
    if (found != nullptr) {
      weak = obs_source_get_weak_source(found);
      obs_source_release(found);
    }
  }
  std::lock_guard guard(f->secondLock);
  obs_weak_source_release(f->second);
  f->second = weak;
}

obs_source_t* TakeSecond(Filter* f) {
  std::lock_guard guard(f->secondLock);
  return f->second ? obs_weak_source_get_source(f->second) : nullptr;
}

bool AddSourceName(void* list, obs_source_t* source) {
  if ((obs_source_get_output_flags(source) & OBS_SOURCE_VIDEO) != 0)
    obs_property_list_add_string(static_cast<obs_property_t*>(list), obs_source_get_name(source),
                                 obs_source_get_name(source));
  return true;
}

// --- The source type's callbacks ---

const char* GetName(void* typeData) {
  return static_cast<FilterKind*>(typeData)->name.c_str();
}

void Update(void* data, obs_data_t* settings) {
  auto* f = static_cast<Filter*>(data);
  if (f->hosted) {
    f->hosted->sixteenBit = obs_data_get_bool(settings, kSixteenBit);
    f->hosted->rgb555 = obs_data_get_bool(settings, kRgb555);
  }
  if (f->kind->composition) SetSecond(f, obs_data_get_string(settings, kSecondSource));
}

void* Create(obs_data_t* settings, obs_source_t* source) {
  auto* kind = static_cast<FilterKind*>(obs_source_get_type_data(source));
  auto* f = new Filter(kind, source);
  try {
    // Loading the private copy is quick; starting it is left to the worker.
    f->hosted = std::make_shared<Hosted>(
        std::make_unique<HostedPlugin>(
            kind->file, hosting::kPluginWidth, hosting::kPluginHeight,
            [id = kind->id](const std::string& line) {
              blog(LOG_WARNING, "[lumaweave-fx] %s: %s", id.c_str(), line.c_str());
            }),
        kind->id);
  } catch (const std::exception& e) {
    blog(LOG_WARNING, "[lumaweave-fx] %s: %s; the picture passes through", kind->id.c_str(),
         e.what());
  }
  // OBS's video frame rate drives the plug-in's clock.
  obs_video_info video{};
  if (obs_get_video_info(&video)) f->clock = FrameClock(video.fps_num, video.fps_den);
  const std::string prefix = kind->name + ": ";
  f->arrows = obs_hotkey_pair_register_source(
      source, "lumaweave.up", (prefix + obs_module_text("Hotkey.Up")).c_str(), "lumaweave.down",
      (prefix + obs_module_text("Hotkey.Down")).c_str(), UpHotkey, DownHotkey, f, f);
  f->stream = obs_hotkey_pair_register_source(
      source, "lumaweave.play", (prefix + obs_module_text("Hotkey.Play")).c_str(), "lumaweave.stop",
      (prefix + obs_module_text("Hotkey.Stop")).c_str(), PlayHotkey, StopHotkey, f, f);
  signal_handler_add(obs_source_get_signal_handler(source), kFrameSignal);
  Update(f, settings);
  return f;
}

void Destroy(void* data) {
  auto* f = static_cast<Filter*>(data);
  obs_hotkey_pair_unregister(f->arrows);
  obs_hotkey_pair_unregister(f->stream);
  obs_enter_graphics();
  f->input.Destroy();
  f->input2.Destroy();
  gs_texture_destroy(f->output);
  obs_leave_graphics();
  {
    std::lock_guard guard(f->secondLock);
    obs_weak_source_release(f->second);
    f->second = nullptr;
  }
  // Released on the worker, after any job for it there (a start under way): removing a
  // filter never waits for its plug-in.
  if (f->hosted) {
    f->hosted->removed = true;
    TheWorker().Post([hosted = std::move(f->hosted)] {});
  }
  delete f;
}

void GetDefaults(obs_data_t* settings) {
  obs_data_set_default_bool(settings, kSixteenBit, false);
  obs_data_set_default_bool(settings, kRgb555, false);
  obs_data_set_default_string(settings, kSecondSource, "");
}

obs_properties_t* GetProperties(void* data) {
  auto* f = static_cast<Filter*>(data);
  obs_properties_t* props = obs_properties_create();
  obs_properties_add_button2(props, "up", obs_module_text("Up"), UpButton, f);
  obs_properties_add_button2(props, "down", obs_module_text("Down"), DownButton, f);
  obs_properties_add_button2(props, "play", obs_module_text("Play"), PlayButton, f);
  obs_properties_add_button2(props, "stop", obs_module_text("Stop"), StopButton, f);
  obs_properties_add_bool(props, kSixteenBit, obs_module_text("SixteenBit"));
  obs_properties_add_bool(props, kRgb555, obs_module_text("Rgb555"));
  if (f != nullptr && f->kind->composition) {
    obs_property_t* list =
        obs_properties_add_list(props, kSecondSource, obs_module_text("SecondSource"),
                                OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_STRING);
    obs_property_list_add_string(list, obs_module_text("SecondSource.None"), "");
    obs_enum_sources(AddSourceName, list);
  }
  return props;
}

// Whether the plug-in can draw a frame of `w` x `h` now with no more than a frame's own
// work; if not, the worker is asked to get it ready (its start, a restart for another
// pixel format, the new size) and the picture passes through until it is. Graphics
// thread only.
bool Ready(Filter* f, std::uint32_t w, std::uint32_t h) {
  Hosted* hosted = f->hosted.get();
  if (hosted == nullptr || hosted->busy.load(std::memory_order_acquire)) return false;
  hosted->plugin->SetSixteenBit(hosted->sixteenBit);
  hosted->plugin->SetRgb555(hosted->rgb555);
  if (hosted->plugin->ReadyFor(int(w), int(h))) return true;
  hosted->busy.store(true, std::memory_order_relaxed);
  TheWorker().Post([shared = f->hosted, w, h] {
    if (shared->removed) return;
    try {
      shared->plugin->Prepare(int(w), int(h));
    } catch (const std::exception& e) {
      shared->LogFailure(e.what());  // tried again at the next frame
    }
    shared->busy.store(false, std::memory_order_release);
  });
  return false;
}

bool UsableSize(std::uint32_t w, std::uint32_t h) {
  return w > 0 && h > 0 && w <= std::uint32_t(hosting::kLargestSide) &&
         h <= std::uint32_t(hosting::kLargestSide);
}

// Filters tick whether or not they are drawn: a tick with no frame drawn since the
// last one means the picture was hidden, and the plug-in's clock does not count that.
// A filter's plug-in is got ready at its first tick, before OBS shows it, and again
// when its source changes size.
void Tick(void* data, float) {
  auto* f = static_cast<Filter*>(data);
  if (!f->renderedSinceTick) f->clock.Resume();
  f->renderedSinceTick = false;
  obs_source_t* target = obs_filter_get_target(f->source);
  const std::uint32_t w = target ? obs_source_get_base_width(target) : 0;
  const std::uint32_t h = target ? obs_source_get_base_height(target) : 0;
  if (UsableSize(w, h)) Ready(f, w, h);
}

// The target's picture into `f->input` at its own size; false when there is none to
// draw (the filter is being removed, the target is gone).
bool CaptureTarget(Filter* f, std::uint32_t w, std::uint32_t h) {
  if (!f->input.Begin(w, h, w, h, false)) return false;  // the target's quad covers it
  const bool drawn = obs_source_process_filter_begin(f->source, GS_RGBA, OBS_NO_DIRECT_RENDERING);
  if (drawn)
    obs_source_process_filter_end(f->source, obs_get_base_effect(OBS_EFFECT_DEFAULT), w, h);
  f->input.End();
  return drawn;
}

// The second source, scaled to the target's size.
bool CaptureSecond(Filter* f, obs_source_t* second, obs_source_t* parent, std::uint32_t w,
                   std::uint32_t h) {
  if (second == nullptr || second == parent) return false;
  const std::uint32_t sw = obs_source_get_width(second), sh = obs_source_get_height(second);
  if (sw == 0 || sh == 0 || !f->input2.Begin(w, h, sw, sh, true)) return false;
  obs_source_video_render(second);
  f->input2.End();
  return true;
}

// The texture the plug-in's picture goes into, at the frame's size.
bool MakeOutput(Filter* f, std::uint32_t w, std::uint32_t h) {
  if (f->output == nullptr || f->outputW != w || f->outputH != h) {
    gs_texture_destroy(f->output);
    f->output = gs_texture_create(w, h, GS_RGBA, 1, nullptr, GS_DYNAMIC);
    f->outputW = w;
    f->outputH = h;
  }
  return f->output != nullptr;
}

void DrawTexture(gs_texture_t* texture, std::uint32_t w, std::uint32_t h) {
  gs_effect_t* effect = obs_get_base_effect(OBS_EFFECT_DEFAULT);
  gs_effect_set_texture(gs_effect_get_param_by_name(effect, "image"), texture);
  while (gs_effect_loop(effect, "Draw")) gs_draw_sprite(texture, 0, w, h);
}

// One frame through the plug-in into `f->output`; false to draw the input instead.
bool RunPlugin(Filter* f, std::uint32_t w, std::uint32_t h, bool haveSecond) {
  if (!f->input.Map()) return false;
  if (haveSecond && !f->input2.Map()) haveSecond = false;
  f->pixels.resize(std::size_t(w) * h * 4);
  bool ok = true;
  FrameClock::Times times{};
  const bool rgb555 = f->hosted->plugin->rgb555();
  const bool sixteenBit = f->hosted->plugin->sixteenBit();
  try {
    times = f->clock.Next(double(f->lastFrameTime) / 1e6);
    f->hosted->plugin->Frame(
        times, int(w), int(h), {f->input.data, f->input.linesize},
        haveSecond ? hosting::RgbaIn{f->input2.data, f->input2.linesize} : hosting::RgbaIn{},
        {f->pixels.data(), std::ptrdiff_t(w) * 4});
  } catch (const std::exception& e) {
    f->hosted->LogFailure(e.what());
    ok = false;
  }
  f->input.Unmap();
  f->input2.Unmap();
  if (!ok || !MakeOutput(f, w, h)) return false;
  gs_texture_set_image(f->output, f->pixels.data(), w * 4, false);
  if (f->hosted->plugin->refused()) return true;
  calldata_t data{};
  calldata_set_ptr(&data, "source", f->source);
  calldata_set_int(&data, "timestamp", static_cast<long long>(f->lastFrameTime));
  calldata_set_int(&data, "clock", times.frame);
  calldata_set_int(&data, "width", w);
  calldata_set_int(&data, "height", h);
  calldata_set_bool(&data, "rgb555", rgb555);
  calldata_set_bool(&data, "sixteen_bit", sixteenBit);
  signal_handler_signal(obs_source_get_signal_handler(f->source), "lumaweave_frame", &data);
  calldata_free(&data);
  return true;
}

void Render(void* data, gs_effect_t*) {
  auto* f = static_cast<Filter*>(data);
  if (f->rendering) return;  // the second source shows this filter's own source
  f->rendering = true;
  const hosting::ScopeExit done([f] { f->rendering = false; });
  f->renderedSinceTick = true;
  obs_source_t* target = obs_filter_get_target(f->source);
  obs_source_t* parent = obs_filter_get_parent(f->source);
  const std::uint32_t w = target ? obs_source_get_base_width(target) : 0;
  const std::uint32_t h = target ? obs_source_get_base_height(target) : 0;
  const std::uint64_t now = obs_get_video_frame_time();
  // A source drawn twice in one frame (preview and program, a projector) gets the
  // frame already made: the plug-in draws each video frame once.
  const bool again = f->drawn && now == f->lastFrameTime && w == f->outputW && h == f->outputH;
  if (!UsableSize(w, h)) return;
  if (!again) {
    f->drawn = false;
    f->lastFrameTime = now;
    // Objects made at a new size cost about as much as a frame's capture and upload
    // (with Mesa's llvmpipe): the capture's, then the output texture, are each made in a
    // frame of their own, the picture passing through, so that no frame pays for them
    // together with the plug-in's, the first frame drawn included.
    const bool freshCapture =
        f->input.texrender == nullptr || f->input.width != w || f->input.height != h;
    const bool outputMade = f->output != nullptr && f->outputW == w && f->outputH == h;
    if (!CaptureTarget(f, w, h)) return;
    if (Ready(f, w, h) && !freshCapture && outputMade) {
      bool haveSecond = false;
      if (f->kind->composition) {
        obs_source_t* second = TakeSecond(f);
        haveSecond = CaptureSecond(f, second, parent, w, h);
        obs_source_release(second);
      }
      f->drawn = RunPlugin(f, w, h, haveSecond);
    } else if (!freshCapture) {
      MakeOutput(f, w, h);
    }
  }
  DrawTexture(f->drawn ? f->output : gs_texrender_get_texture(f->input.texrender), w, h);
}

}  // namespace

void StopWorker() {
  TheWorker().Stop();
}

obs_source_info FilterInfo(FilterKind* kind) {
  obs_source_info info{};
  info.id = kind->id.c_str();
  info.type = OBS_SOURCE_TYPE_FILTER;
  info.output_flags = OBS_SOURCE_VIDEO;
  info.type_data = kind;
  info.get_name = GetName;
  info.create = Create;
  info.destroy = Destroy;
  info.update = Update;
  info.get_defaults = GetDefaults;
  info.get_properties = GetProperties;
  info.video_tick = Tick;
  info.video_render = Render;
  return info;
}

}  // namespace lw::obs
