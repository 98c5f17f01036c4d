// One lumaweave effect as an OBS video filter: its state, what each frame shows, and
// the callbacks OBS calls, registered at the end. The worker that gets plug-ins ready
// is in worker.*, the filter's own thread that makes its frames in frame_worker.*, the
// pictures on the GPU in gpu_frames.*, the hotkeys, buttons and properties in
// controls.*.
//
// A frame, by default: on OBS's graphics thread the filter draws its target into a
// texture and stages it for reading back, reads back the frame it staged the frame
// before (the copy long done), hands that to its frame worker and shows the last picture
// the worker finished, uploaded at the start of this frame; it never waits for the
// worker. With the same-frame setting
// the graphics thread reads the input back at once and runs the plug-in itself, and the
// frame shows its own input's picture.
#include "obs_filter.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "controls.h"
#include "frame_worker.h"
#include "gpu_frames.h"
#include "lw/hosting/frame_clock.h"
#include "lw/hosting/hosted_plugin.h"
#include "lw/hosting/scope_exit.h"
#include "worker.h"

namespace lw::obs {

namespace {

using hosting::FrameClock;
using hosting::HostedPlugin;

// Sent on the graphics thread for each frame the plug-in drew, once it is back: OBS's
// video frame time of its input (ns), the plug-in's clock at its EffectOut (ms), the
// frame's size, whether the plug-in's surfaces were 16-bit (the 16-bit colour setting)
// and RGB555, the video frame time at which the picture was first shown (two frames
// after the input's by default; the input's own with the same-frame setting;
// 0 when it never was: a newer picture came first, or the picture passed through in
// between) and how many frames staged before it since the last frame drawn the plug-in
// never drew (its thread was late). A script, or a test, can follow which of OBS's
// frames the effect drew, at which of its own times, where each picture was shown, and
// when a resize or a restart took effect.
constexpr const char* kFrameSignal =
    "void lumaweave_frame(ptr source, int timestamp, int clock, int width, int height, "
    "bool rgb555, bool sixteen_bit, int shown, int skipped)";

// --- State ---

// A filter's plug-in, shared with the worker's jobs for it and its frame worker:
// whichever lets go last releases it, so a filter removed during a start or a frame
// neither waits for it nor leaks.
struct Hosted {
  Hosted(std::unique_ptr<HostedPlugin> p, std::string kindId)
      : plugin(std::move(p)), id(std::move(kindId)) {}
  const std::unique_ptr<HostedPlugin> plugin;
  const std::string id;
  // A job has the plug-in: the graphics thread passes the picture through meanwhile.
  // Set on the graphics thread only, cleared by the worker.
  std::atomic<bool> busy{false};
  // The "16-bit colour" and "RGB555 surfaces" settings, handed to the plug-in on the
  // graphics thread while neither a job nor the frame worker has it, so that a change
  // always goes through the worker's restart.
  std::atomic<bool> sixteenBit{false};
  std::atomic<bool> rgb555{false};
  std::atomic<bool> loggedFailure{false};
  std::atomic<bool> removed{false};  // the filter is gone: a start not begun is not made
  // The plug-in's clock, advanced by the thread that draws the frame (the frame worker,
  // or the graphics thread with the same-frame setting; never both at once).
  FrameClock clock;
  // For the line in OBS's log when the filter is removed.
  std::atomic<long long> framesDrawn{0}, framesSkipped{0};

  void LogFailure(const char* what) {
    if (loggedFailure.exchange(true)) return;
    blog(LOG_WARNING, "[lumaweave-fx] %s: %s; the picture passes through", id.c_str(), what);
  }
};

// The plug-in's frame of `frame`, on the thread that draws it.
DrawnFrame DrawFrame(Hosted& hosted, StagedFrame& frame, hosting::RgbaIn in1, hosting::RgbaIn in2,
                     hosting::RgbaOut out) {
  HostedPlugin& plugin = *hosted.plugin;
  DrawnFrame drawn = DrawnFrame::Of(frame);
  drawn.rgb555 = plugin.rgb555();
  drawn.sixteenBit = plugin.sixteenBit();
  try {
    if (hosted.clock.started()) {
      // The frames skipped count, as frames OBS skips do, in the order they came. Before
      // the first frame drawn they do not: that one is the effect's frame 0.
      std::sort(frame.skipped.begin(), frame.skipped.end(),
                [](const SkippedFrame& a, const SkippedFrame& b) { return a.time < b.time; });
      for (const SkippedFrame& skipped : frame.skipped) {
        if (skipped.resume) hosted.clock.Resume();
        hosted.clock.Next(double(skipped.time) / 1e6);
      }
    }
    if (frame.resume) hosted.clock.Resume();
    const FrameClock::Times times = hosted.clock.Next(double(frame.time) / 1e6);
    drawn.clock = times.frame;
    plugin.Frame(times, int(frame.width), int(frame.height), in1, in2, out, {}, &frame.events);
    drawn.ok = true;
  } catch (const std::exception& e) {
    hosted.LogFailure(e.what());
  }
  drawn.refused = plugin.refused();
  ++hosted.framesDrawn;
  hosted.framesSkipped += static_cast<long long>(frame.skipped.size());
  return drawn;
}

// The settings and size the plug-in was last found ready for.
struct ReadyAs {
  bool sixteenBit = false, rgb555 = false;
  std::uint32_t width = 0, height = 0;
  bool operator==(const ReadyAs&) const = default;
};

struct Filter {
  Filter(FilterKind* k, obs_source_t* s) : kind(k), source(s) {}
  FilterKind* kind;
  obs_source_t* source;
  std::shared_ptr<Hosted> hosted;  // null when the plug-in could not be loaded
  // With `hosted`; handed to the worker to be joined when the filter goes.
  std::shared_ptr<FrameWorker> frames;
  Controls controls;
  std::atomic<bool> sameFrame{false};

  // The composition's second source, by name, held weakly.
  std::mutex secondLock;
  obs_weak_source_t* second = nullptr;

  // Graphics thread only.
  Capture input, input2;
  // The frame in the captures' read-back surfaces, staged at an earlier frame and not yet
  // handed over; the buffers its pixels are copied into.
  std::optional<StagedFrame> staged;
  std::vector<std::uint8_t> spare1, spare2;
  Output output;
  std::vector<std::uint8_t> pixels;  // the plug-in's picture drawn in OBS's frame, RGBA
  std::uint64_t lastFrameTime = 0;
  bool decided = false;       // what the frame of lastFrameTime shows is decided
  bool showsPicture = false;  // and it is `output` (else the input)
  // A run of frames drawn without a gap (a frame passed through, the filter hidden):
  // pictures made from frames of an earlier run are not shown.
  std::uint64_t run = 0;
  bool pictureGood = false;  // `output` holds the newest picture of this run
  bool resumeNext = false;   // the filter was hidden since the last frame handed over
  StagedFrame carried;       // what frames never drawn leave to the next: events, counts
  std::optional<ReadyAs> readyAs;
  bool renderedSinceTick = true;  // false while the filter is not drawn (hidden)
  bool rendering = false;         // guards against a second source that shows this one
};

// A gap in the frames drawn: the picture shown so far is not shown again.
void Gap(Filter* f) {
  ++f->run;
  f->pictureGood = false;
}

// A frame the plug-in will never draw leaves its events and its count to the next.
void Carry(Filter* f, StagedFrame&& lost) {
  f->carried.events.insert(f->carried.events.end(), lost.events.begin(), lost.events.end());
  f->carried.skipped.insert(f->carried.skipped.end(), lost.skipped.begin(), lost.skipped.end());
  f->carried.skipped.push_back({lost.time, lost.resume});
}

// The frames handed over and not drawn yet, and the one staged, are not drawn now.
void TakeBackAll(Filter* f) {
  if (f->staged) Carry(f, *std::exchange(f->staged, std::nullopt));
  if (std::optional<StagedFrame> back = f->frames->TakeBack()) Carry(f, std::move(*back));
}

// Nothing staged, handed over or being drawn: the plug-in is the graphics thread's.
bool Idle(Filter* f) {
  return !f->staged && f->frames->Idle();
}

// The next frame for the plug-in, at video time `now`, with what earlier frames left.
StagedFrame NextFrame(Filter* f, std::uint32_t w, std::uint32_t h, std::uint64_t now) {
  StagedFrame frame = std::exchange(f->carried, {});
  frame.time = now;
  frame.width = w;
  frame.height = h;
  frame.run = f->run;
  frame.resume = frame.resume || std::exchange(f->resumeNext, false);
  hosting::QueuedEvents queued = f->hosted->plugin->TakeQueued();
  frame.events.insert(frame.events.end(), queued.begin(), queued.end());
  return frame;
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

// The composition's second source drawn into `f->input2` at `w` x `h`; false when there
// is none (or it shows this filter's own source).
bool CaptureSecond(Filter* f, std::uint32_t w, std::uint32_t h) {
  if (!f->kind->composition) return false;
  obs_source_t* second = TakeSecond(f);
  const bool have = second != nullptr && second != obs_filter_get_parent(f->source) &&
                    CaptureSource(second, f->input2, w, h);
  obs_source_release(second);
  return have;
}

// --- Getting the plug-in ready ---

// Whether the plug-in can draw a frame of `w` x `h` now with no more than a frame's own
// work; if not, the worker is asked to get it ready (its start, a restart for another
// pixel format, the new size) and the picture passes through until it is. While the
// frame worker has the plug-in, it is as it was last found ready: a change waits until
// the worker is done. Graphics thread only.
bool Ready(Filter* f, std::uint32_t w, std::uint32_t h) {
  Hosted* hosted = f->hosted.get();
  if (hosted == nullptr || hosted->busy.load(std::memory_order_acquire)) return false;
  const ReadyAs want{hosted->sixteenBit, hosted->rgb555, w, h};
  if (!Idle(f)) {
    if (f->readyAs == want) return true;
    TakeBackAll(f);  // frames for the plug-in as it was are not drawn now
    return false;
  }
  hosted->plugin->SetSixteenBit(want.sixteenBit);
  hosted->plugin->SetRgb555(want.rgb555);
  if (hosted->plugin->ReadyFor(int(w), int(h))) {
    f->readyAs = want;
    return true;
  }
  f->readyAs.reset();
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
  Again,    // what this video frame already showed
  Input,    // the target's picture, untouched
  Effect,   // the plug-in's picture
};

// What this video frame shows, decided once, and why; the target's picture is captured
// here, since the input and the effect both start from it.
Show ThisFrame(Filter* f, std::uint32_t w, std::uint32_t h, std::uint64_t now, bool sameFrame) {
  if (!UsableSize(w, h)) return Show::Nothing;
  // A source drawn twice in one frame (preview and program, a projector) shows what it
  // showed the first time: the plug-in gets each video frame once.
  if (f->decided && now == f->lastFrameTime && f->input.width == w && f->input.height == h)
    return Show::Again;
  f->decided = false;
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
  if (!ready) return Show::Input;  // the worker is getting it ready
  if (sameFrame && !Idle(f)) {
    // Just switched to drawing in OBS's frame: the frame worker finishes first.
    TakeBackAll(f);
    return Show::Input;
  }
  return Show::Effect;
}

void Signal(Filter* f, const DrawnFrame& drawn, std::uint64_t shownAt) {
  calldata_t data{};
  calldata_set_ptr(&data, "source", f->source);
  calldata_set_int(&data, "timestamp", static_cast<long long>(drawn.time));
  calldata_set_int(&data, "clock", drawn.clock);
  calldata_set_int(&data, "width", drawn.width);
  calldata_set_int(&data, "height", drawn.height);
  calldata_set_bool(&data, "rgb555", drawn.rgb555);
  calldata_set_bool(&data, "sixteen_bit", drawn.sixteenBit);
  calldata_set_int(&data, "shown", static_cast<long long>(shownAt));
  calldata_set_int(&data, "skipped", drawn.skipped);
  signal_handler_signal(obs_source_get_signal_handler(f->source), "lumaweave_frame", &data);
  calldata_free(&data);
}

// The frames the worker finished since the last frame: the newest picture uploaded when
// this frame shows the effect and the picture is of this run and size, each frame said.
void Collect(Filter* f, std::uint32_t w, std::uint32_t h, std::uint64_t now, bool show) {
  FrameWorker::Finished done = f->frames->Collect();
  for (std::size_t i = 0; i < done.frames.size(); ++i) {
    DrawnFrame& drawn = done.frames[i];
    bool shown = false;
    if (i + 1 == done.frames.size() && done.picture != nullptr) {
      if (!drawn.ok || drawn.refused) {
        // The input is shown instead: this frame's own (a refusing plug-in's picture is
        // its input of the frame before).
        f->pictureGood = false;
      } else if (show && drawn.run == f->run && drawn.width == w && drawn.height == h &&
                 done.picture->size() == std::size_t(w) * h * 4 && f->output.Make(w, h)) {
        f->output.Set(done.picture->data());
        f->pictureGood = shown = true;
      }
    }
    if (drawn.ok && !drawn.refused) Signal(f, drawn, shown ? now : 0);
  }
}

// The frame staged at an earlier frame read back (the copy is done: mapping waits for
// nothing) and handed to the frame worker.
void HandStaged(Filter* f) {
  if (!f->staged) return;
  StagedFrame frame = *std::exchange(f->staged, std::nullopt);
  if (!f->input.CopyStaged(frame.width, frame.height, f->spare1) ||
      (frame.second && !f->input2.CopyStaged(frame.width, frame.height, f->spare2))) {
    Carry(f, std::move(frame));
    return;
  }
  f->frames->Hand(std::move(frame), f->spare1, f->spare2);
}

// This frame's input staged, to be read back at the next frame.
void Stage(Filter* f, std::uint32_t w, std::uint32_t h, std::uint64_t now) {
  StagedFrame frame = NextFrame(f, w, h, now);
  frame.second = CaptureSecond(f, w, h);
  f->input.Stage();
  if (frame.second) f->input2.Stage();
  f->staged = std::move(frame);
}

// The plug-in's picture of this frame into `f->output`, on the graphics thread (the
// same-frame setting); when it cannot be made (logged once) the input is shown instead.
void DrawInThisFrame(Filter* f, std::uint32_t w, std::uint32_t h, std::uint64_t now) {
  StagedFrame frame = NextFrame(f, w, h, now);
  frame.second = CaptureSecond(f, w, h);
  f->input.Stage();
  if (frame.second) f->input2.Stage();
  f->pictureGood = false;
  if (!f->input.Map()) {
    Carry(f, std::move(frame));
    return;
  }
  if (frame.second && !f->input2.Map()) frame.second = false;
  f->pixels.resize(std::size_t(w) * h * 4);
  const DrawnFrame drawn =
      DrawFrame(*f->hosted, frame, {f->input.data, f->input.linesize},
                frame.second ? hosting::RgbaIn{f->input2.data, f->input2.linesize} : hosting::RgbaIn{},
                {f->pixels.data(), std::ptrdiff_t(w) * 4});
  f->input.Unmap();
  f->input2.Unmap();
  if (!drawn.ok || !f->output.Make(w, h)) return;
  f->output.Set(f->pixels.data());
  f->pictureGood = true;
  if (!drawn.refused) Signal(f, drawn, now);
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
  f->sameFrame = obs_data_get_bool(settings, kSameFrame);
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
  if (f->hosted) {
    // OBS's video frame rate drives the plug-in's clock.
    obs_video_info video{};
    if (obs_get_video_info(&video)) f->hosted->clock = FrameClock(video.fps_num, video.fps_den);
    f->frames = std::make_shared<FrameWorker>(
        [hosted = f->hosted](StagedFrame& frame, hosting::RgbaIn in1, hosting::RgbaIn in2,
                             hosting::RgbaOut out) { return DrawFrame(*hosted, frame, in1, in2, out); });
  }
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
  if (f->frames) f->frames->Stop();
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
  if (f->frames) {
    // Its thread finishes the frame under way (if any) and ends, joined on the worker.
    TheWorker().Post([frames = std::move(f->frames)]() mutable {
      frames.reset();
      // The thread's frame buffers (megabytes each) came from an arena of its own, which
      // glibc keeps once freed: given back, so that filters added and removed while live
      // leave OBS's memory as it was.
      malloc_trim(0);
    });
  }
  // Released on the worker, after any job for it there (a start under way): removing a
  // filter never waits for its plug-in.
  if (f->hosted) {
    if (const long long skipped = f->hosted->framesSkipped; skipped > 0)
      blog(LOG_INFO, "[lumaweave-fx] %s: %lld frames drawn, %lld skipped (the effect was late)",
           f->hosted->id.c_str(), f->hosted->framesDrawn.load(), skipped);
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
  if (!f->renderedSinceTick) {
    f->resumeNext = true;
    Gap(f);
  }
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
  const std::uint64_t now = obs_get_video_frame_time();
  const bool sameFrame = f->sameFrame;  // once: the setting may change meanwhile
  const Show show = ThisFrame(f, w, h, now, sameFrame);
  if (show == Show::Nothing) return;
  if (show != Show::Again) {
    const bool effect = show == Show::Effect;
    if (!effect) Gap(f);
    if (f->frames) Collect(f, w, h, now, effect && !sameFrame);
    if (effect && sameFrame) {
      DrawInThisFrame(f, w, h, now);
    } else if (effect) {
      HandStaged(f);
      Stage(f, w, h, now);
    } else if (f->frames) {
      TakeBackAll(f);  // a gap: what was staged before it is not drawn
    }
    f->showsPicture = effect && f->pictureGood;
    f->decided = true;
  }
  DrawTexture(f->showsPicture ? f->output.texture : f->input.texture(), w, h);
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
