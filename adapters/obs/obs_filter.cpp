// One lumaweave effect as an OBS video filter: its state, what each frame shows, and
// the callbacks OBS calls, registered at the end. The worker that gets plug-ins ready
// is in worker.*, the pictures on the GPU in gpu_frames.*, the hotkeys, buttons and
// properties in controls.*.
#include "obs_filter.h"

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "controls.h"
#include "gpu_frames.h"
#include "lw/hosting/frame_clock.h"
#include "lw/hosting/hosted_plugin.h"
#include "lw/hosting/scope_exit.h"
#include "worker.h"

namespace lw::obs {

namespace {

using hosting::FrameClock;
using hosting::HostedPlugin;

// Sent on the graphics thread after each frame the plug-in drew: OBS's video frame time
// (ns), the plug-in's clock at its EffectOut (ms), the frame's size and whether the
// plug-in's surfaces were 16-bit (the 16-bit colour setting) and RGB555. A script, or a
// test, can follow which of OBS's frames the effect drew, at which of its own times, and
// when a resize or a restart took effect.
constexpr const char* kFrameSignal =
    "void lumaweave_frame(ptr source, int timestamp, int clock, int width, int height, "
    "bool rgb555, bool sixteen_bit)";

// --- State ---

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
  Controls controls;
  FrameClock clock;

  // The composition's second source, by name, held weakly.
  std::mutex secondLock;
  obs_weak_source_t* second = nullptr;

  // Graphics thread only.
  Capture input, input2;
  Output output;
  std::vector<std::uint8_t> pixels;  // the plug-in's picture, RGBA
  std::uint64_t lastFrameTime = 0;
  bool drawn = false;             // `output` holds the frame of lastFrameTime
  bool renderedSinceTick = true;  // false while the filter is not drawn (hidden)
  bool rendering = false;         // guards against a second source that shows this one
};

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

// --- Getting the plug-in ready ---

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

// --- What a frame shows ---

enum class Show {
  Nothing,  // no picture: the target has none, or none of a size the plug-in takes
  Again,    // the frame already made for this video time
  Input,    // the target's picture, untouched
  Effect,   // the plug-in's picture of it
};

// What this video frame shows, decided once, and why; the target's picture is captured
// here, since the input and the effect both start from it.
Show ThisFrame(Filter* f, std::uint32_t w, std::uint32_t h, std::uint64_t now) {
  if (!UsableSize(w, h)) return Show::Nothing;
  // A source drawn twice in one frame (preview and program, a projector) gets the frame
  // already made: the plug-in draws each video frame once.
  if (f->drawn && now == f->lastFrameTime && f->output.MadeFor(w, h)) return Show::Again;
  f->drawn = false;
  f->lastFrameTime = now;
  // Objects made at a new size cost about as much as a frame's capture and upload (with
  // Mesa's llvmpipe): the capture's, then the output texture, are each made in a frame
  // of their own, the picture passing through, so that no frame pays for them together
  // with the plug-in's, the first frame drawn included.
  const bool freshCapture = f->input.Fresh(w, h);
  const bool outputMade = f->output.MadeFor(w, h);
  if (!CaptureTarget(f->source, f->input, w, h)) return Show::Nothing;
  // Asked every frame, so that the worker starts on what the plug-in needs at once.
  const bool ready = Ready(f, w, h);
  if (freshCapture) return Show::Input;  // the capture's objects were made this frame
  if (!outputMade) {
    f->output.Make(w, h);  // the output texture's are made this frame
    return Show::Input;
  }
  return ready ? Show::Effect : Show::Input;  // else the worker is getting it ready
}

// The plug-in's picture of the frame into `f->output`; false when it could not be made
// (logged once), and the input is shown instead.
bool DrawEffect(Filter* f, std::uint32_t w, std::uint32_t h) {
  bool haveSecond = false;
  if (f->kind->composition) {
    obs_source_t* second = TakeSecond(f);
    haveSecond = second != nullptr && second != obs_filter_get_parent(f->source) &&
                 CaptureSource(second, f->input2, w, h);
    obs_source_release(second);
  }
  if (!f->input.Map()) return false;
  if (haveSecond && !f->input2.Map()) haveSecond = false;
  f->pixels.resize(std::size_t(w) * h * 4);
  bool ok = true;
  FrameClock::Times times{};
  HostedPlugin& plugin = *f->hosted->plugin;
  const bool rgb555 = plugin.rgb555();
  const bool sixteenBit = plugin.sixteenBit();
  try {
    times = f->clock.Next(double(f->lastFrameTime) / 1e6);
    plugin.Frame(times, int(w), int(h), {f->input.data, f->input.linesize},
                 haveSecond ? hosting::RgbaIn{f->input2.data, f->input2.linesize} : hosting::RgbaIn{},
                 {f->pixels.data(), std::ptrdiff_t(w) * 4});
  } catch (const std::exception& e) {
    f->hosted->LogFailure(e.what());
    ok = false;
  }
  f->input.Unmap();
  f->input2.Unmap();
  if (!ok || !f->output.Make(w, h)) return false;
  f->output.Set(f->pixels.data());
  if (plugin.refused()) return true;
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
  f->controls.plugin = f->hosted ? f->hosted->plugin.get() : nullptr;
  f->controls.composition = kind->composition;
  f->controls.RegisterHotkeys(source, kind->name);
  signal_handler_add(obs_source_get_signal_handler(source), kFrameSignal);
  Update(f, settings);
  return f;
}

void Destroy(void* data) {
  auto* f = static_cast<Filter*>(data);
  f->controls.UnregisterHotkeys();
  obs_enter_graphics();
  f->input.Destroy();
  f->input2.Destroy();
  f->output.Destroy();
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

obs_properties_t* GetProperties(void* data) {
  return MakeProperties(data != nullptr ? &static_cast<Filter*>(data)->controls : nullptr);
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

void Render(void* data, gs_effect_t*) {
  auto* f = static_cast<Filter*>(data);
  if (f->rendering) return;  // the second source shows this filter's own source
  f->rendering = true;
  const hosting::ScopeExit done([f] { f->rendering = false; });
  f->renderedSinceTick = true;
  obs_source_t* target = obs_filter_get_target(f->source);
  const std::uint32_t w = target ? obs_source_get_base_width(target) : 0;
  const std::uint32_t h = target ? obs_source_get_base_height(target) : 0;
  switch (ThisFrame(f, w, h, obs_get_video_frame_time())) {
    case Show::Nothing:
      return;
    case Show::Again:
    case Show::Input:
      break;
    case Show::Effect:
      f->drawn = DrawEffect(f, w, h);
      break;
  }
  DrawTexture(f->drawn ? f->output.texture : f->input.texture(), w, h);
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
  info.get_defaults = SetDefaults;
  info.get_properties = GetProperties;
  info.video_tick = Tick;
  info.video_render = Render;
  return info;
}

}  // namespace lw::obs
