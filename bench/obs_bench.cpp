// The OBS filter's own cost per frame on OBS's graphics thread, inside the real libobs
// (headless, under Xvfb: scripts/bench.sh starts it through scripts/obs.sh), and OBS's
// lagged frames with a GL filter running.
//
// Filter/<plug-in>/<size>[/same_frame]: three copies of a still picture of that size in
// one scene, each timed by a filter of our own around it (the wall time OBS's graphics
// thread spends in it), in the same frames: the picture alone, under a bare round trip
// (the picture drawn into a texture, read back, copied, EffectOut on a host surface of
// the same size, the copy uploaded and drawn) and under the lumaweave filter (by
// default its frames made on its own thread, the graphics thread staging the input and
// uploading the picture; /same_frame: all of it on the graphics thread). Counters
// (medians):
//   filter_ms  the lumaweave filter's time per frame, the picture's own drawing taken off
//   bare_ms    the bare round trip's, likewise
//   x_bare     filter_ms over bare_ms (target: at most 1.2)
//   plugin_ms  EffectOut alone, as the bare round trip calls it
//   source_ms  OBS drawing the picture
// Lagged/<what>/<size>[/same_frame]: OBS's lagged frames over the 300 frames at 30 fps
// from the addition of a filter to a moving picture filling the canvas (640x480,
// 1280x720), and OBS's frame count over the same span. <what>: none (the picture
// alone), scroll (OBS's own scroll filter, which draws the picture into a texture and
// that texture again, all on the GPU), a lumaweave effect (gl_room, gl_planes, feedback,
// mosaic), or gl_planes_beside_gl_room (gl_planes added to a picture on which gl_room
// is already running). By default the effects make their frames on their own threads,
// two frames behind; /same_frame: with the "Draw in OBS's frame" setting, in OBS's
// graphics thread as before. Each effect's two runs follow each other and the scroll
// filter's run, so that the machine's load weighs on them alike. Counters: lagged_frames,
// total_frames; effect_fps, the effect's own pictures shown a second from its first
// (the frames it drew that OBS showed: a frame it skipped, or a picture shown again,
// is not one); skipped, the frames it skipped (its thread was late).
//
// Change/gl_room/<start|restart|resize>: the wall time OBS's graphics thread spends in
// the room effect's filter on a still picture (640x480), frame by frame (a timer around
// the filter less one around the picture inside it), around a change: the filter added
// (its plug-in started), switched to RGB555 surfaces (restarted), its picture resized
// (to 480x360 and back in turn). Each iteration is one change, followed until the
// plug-in drew 5 frames as changed, then 30 ordinary frames. Counters (medians over the
// iterations):
//   change_ms    the filter's longest frame from the change through those 5
//   worst_change_ms  the longest of all iterations
//   ordinary_ms  the filter's median over the ordinary frames
//   change_cpu_ms, ordinary_cpu_ms, x_ordinary_cpu  the same in the graphics thread's
//                CPU time, which other work on a busy machine does not inflate
//   x_ordinary   change_ms over ordinary_ms (target: at most 2)
//   passed       frames the picture passed through while the plug-in got ready
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"
#include "lw/clock.h"
#include "lw/host/host_environment.h"
#include "lw/host/plugin_library.h"
#include "lw/host_context.h"
#include "obs_host.h"

namespace {

namespace obs = lw::test::obs;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kFps = 30;

// Times from the graphics thread, in milliseconds.
class Samples {
 public:
  void Add(double ms) {
    std::lock_guard lock(mutex_);
    samples_.push_back(ms);
    added_.notify_all();
  }
  // The next `count` samples after those already taken (waits at most 60 s).
  std::vector<double> Take(std::size_t count) {
    std::unique_lock lock(mutex_);
    added_.wait_for(lock, std::chrono::seconds(60), [&] { return samples_.size() >= count; });
    std::vector<double> out(samples_.begin(), samples_.begin() + std::min(count, samples_.size()));
    samples_.erase(samples_.begin(), samples_.begin() + out.size());
    return out;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    samples_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable added_;
  std::deque<double> samples_;
};

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

// The bare round trip, as a filter: what any CPU filter in OBS has to do, plus the
// plug-in's EffectOut on a host surface of the frame's size.
struct Bare {
  obs_source_t* source;
  lw::OwnedHostContext context;  // the plug-in's registry values, objects and clock
  std::unique_ptr<lw::host::PluginLibrary> plugin;
  std::unique_ptr<lw::host::HostEnvironment> host;
  std::unique_ptr<lw::host::HostSurface> surface;
  gs_texrender_t* texrender = nullptr;
  gs_stagesurf_t* stage = nullptr;
  gs_texture_t* output = nullptr;
  std::vector<std::uint8_t> copy;
  lw::DWORD clock = 1000;
  Samples* pluginMs = nullptr;
};

void BareRender(void* data, gs_effect_t*) {
  auto* b = static_cast<Bare*>(data);
  obs_source_t* target = obs_filter_get_target(b->source);
  const std::uint32_t w = obs_source_get_base_width(target), h = obs_source_get_base_height(target);
  if (b->texrender == nullptr) {
    b->texrender = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
    b->stage = gs_stagesurface_create(w, h, GS_RGBA);
    b->output = gs_texture_create(w, h, GS_RGBA, 1, nullptr, GS_DYNAMIC);
    b->copy.resize(std::size_t(w) * h * 4);
    lw::HostContextBinding bind(b->context.get());
    b->surface = std::make_unique<lw::host::HostSurface>(b->host->directDraw(), w, h);
    b->host->Publish();
    lw::SetVirtualClock(b->clock);
    b->plugin->calls().CheckDll();
    b->plugin->calls().CeateDll(0, 0);
    b->plugin->calls().StreamOutPlay();
  }
  gs_texrender_reset(b->texrender);
  if (!gs_texrender_begin(b->texrender, w, h)) return;
  gs_ortho(0.0f, float(w), 0.0f, float(h), -100.0f, 100.0f);
  if (obs_source_process_filter_begin(b->source, GS_RGBA, OBS_NO_DIRECT_RENDERING))
    obs_source_process_filter_end(b->source, obs_get_base_effect(OBS_EFFECT_DEFAULT), w, h);
  gs_texrender_end(b->texrender);
  gs_stage_texture(b->stage, gs_texrender_get_texture(b->texrender));
  std::uint8_t* mapped = nullptr;
  std::uint32_t linesize = 0;
  if (gs_stagesurface_map(b->stage, &mapped, &linesize)) {
    for (std::uint32_t y = 0; y < h; ++y)
      std::memcpy(b->copy.data() + std::size_t(y) * w * 4, mapped + std::size_t(y) * linesize,
                  w * 4);
    gs_stagesurface_unmap(b->stage);
  }
  {
    const auto start = Clock::now();
    lw::HostContextBinding bind(b->context.get());
    b->host->Publish();
    lw::SetVirtualClock(b->clock += 33);
    b->plugin->calls().EffectOut(b->surface->get());
    b->pluginMs->Add(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  gs_texture_set_image(b->output, b->copy.data(), w * 4, false);
  gs_effect_t* effect = obs_get_base_effect(OBS_EFFECT_DEFAULT);
  gs_effect_set_texture(gs_effect_get_param_by_name(effect, "image"), b->output);
  while (gs_effect_loop(effect, "Draw")) gs_draw_sprite(b->output, 0, w, h);
}

Samples pluginSamples;

void RegisterBare() {
  obs_source_info info{};
  info.id = "lw_bench_bare";
  info.type = OBS_SOURCE_TYPE_FILTER;
  info.output_flags = OBS_SOURCE_VIDEO;
  info.get_name = [](void*) { return "bare round trip"; };
  info.create = [](obs_data_t* settings, obs_source_t* source) -> void* {
    auto* b = new Bare();
    b->source = source;
    lw::HostContextBinding bind(b->context.get());
    b->plugin = std::make_unique<lw::host::PluginLibrary>(lw::host::PluginLibrary::PrivateCopy(
        lw::test::PluginPath(obs_data_get_string(settings, "plugin"))));
    b->host = std::make_unique<lw::host::HostEnvironment>(lw::DisplayMode::Rgb565);
    b->pluginMs = &pluginSamples;
    return b;
  };
  info.destroy = [](void* data) {
    auto* b = static_cast<Bare*>(data);
    obs_enter_graphics();
    gs_texrender_destroy(b->texrender);
    gs_stagesurface_destroy(b->stage);
    gs_texture_destroy(b->output);
    obs_leave_graphics();
    {
      lw::HostContextBinding bind(b->context.get());
      b->host->Publish();
      b->plugin->calls().ReleaseDll();
      b->surface.reset();
      b->host.reset();
      b->plugin.reset();
    }
    delete b;
  };
  info.video_render = BareRender;
  obs_register_source(&info);
}

// The wall time of everything under the timing filter, frame after frame.
struct Timed {
  Samples samples;
  Clock::time_point start;
  obs_source_t* timer = nullptr;
  explicit Timed(obs_source_t* target) {
    timer = obs::AddWrapFilter(target, [this](bool after) {
      if (!after) {
        start = Clock::now();
        return;
      }
      samples.Add(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    });
  }
  void Remove(obs_source_t* target) {
    obs_source_filter_remove(target, timer);
    obs_source_release(timer);
  }
  // The median over `count` frames, after a few to settle (creation, first uploads).
  double MedianMs(std::size_t count) {
    samples.Take(5);
    return Median(samples.Take(count));
  }
};

void BM_Filter(benchmark::State& state, const std::string& deliverable, int width, int height,
               bool sameFrame) {
  if (!obs::ResetVideo(width, height, kFps)) {
    state.SkipWithError("obs_reset_video failed");
    return;
  }
  // Three copies of the picture in one scene, drawn in the same frames so that a busy
  // machine weighs on all three alike: alone, under the bare round trip, under ours.
  obs_scene_t* scene = obs_scene_create_private("bench");
  obs_source_t* alone = obs::MakePattern("alone", 0, width, height, true);
  obs_source_t* withBare = obs::MakePattern("bare", 0, width, height, true);
  obs_source_t* withOurs = obs::MakePattern("ours", 0, width, height, true);
  obs_data_t* settings = obs_data_create();
  obs_data_set_string(settings, "plugin", deliverable.c_str());
  obs_source_t* bare = obs_source_create("lw_bench_bare", "bare", settings, nullptr);
  obs_data_release(settings);
  obs_source_filter_add(withBare, bare);
  obs_data_t* oursSettings = obs_data_create();
  obs_data_set_bool(oursSettings, "same_frame", sameFrame);
  obs_source_t* ours = obs::AddFilter(withOurs, deliverable, oursSettings);
  obs_data_release(oursSettings);
  Timed aloneTime(alone), bareTime(withBare), oursTime(withOurs);
  for (obs_source_t* s : {alone, withBare, withOurs}) obs_scene_add(scene, s);
  pluginSamples.Clear();
  {
    obs::Shown shown(obs_scene_get_source(scene));
    for (Timed* t : {&aloneTime, &bareTime, &oursTime}) t->samples.Take(5);
    pluginSamples.Take(5);
    std::vector<double> times;
    for (auto _ : state) {
      const std::vector<double> one = oursTime.samples.Take(1);
      if (one.empty()) {
        state.SkipWithError("no frame from OBS");
        break;
      }
      times.push_back(one[0]);
      state.SetIterationTime(one[0] / 1000);
    }
    const double sourceMs = Median(aloneTime.samples.Take(times.size()));
    const double bareMs = Median(bareTime.samples.Take(times.size())) - sourceMs;
    const double filterMs = Median(times) - sourceMs;
    state.counters["filter_ms"] = filterMs;
    state.counters["bare_ms"] = bareMs;
    state.counters["x_bare"] = bareMs > 0 ? filterMs / bareMs : 0;
    state.counters["plugin_ms"] = Median(pluginSamples.Take(times.size()));
    state.counters["source_ms"] = sourceMs;
  }
  aloneTime.Remove(alone);
  bareTime.Remove(withBare);
  oursTime.Remove(withOurs);
  obs_source_filter_remove(withBare, bare);
  obs_source_filter_remove(withOurs, ours);
  obs_scene_release(scene);
  for (obs_source_t* s : {bare, ours, alone, withBare, withOurs}) obs_source_release(s);
}

// The graphics thread's CPU time of the calling thread, in milliseconds.
double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The time OBS's graphics thread spends under a timing filter, by video frame: wall
// time, and its own CPU time (which the other work on a busy machine does not inflate).
class FrameTimes {
 public:
  struct Time {
    double wall, cpu;
  };
  explicit FrameTimes(obs_source_t* target) {
    timer_ = obs::AddWrapFilter(target, [this](bool after) {
      if (!after) {
        start_ = {Clock::now(), ThreadCpuMs()};
        return;
      }
      const Time t{std::chrono::duration<double, std::milli>(Clock::now() - start_.first).count(),
                   ThreadCpuMs() - start_.second};
      std::lock_guard lock(mutex_);
      times_[obs_get_video_frame_time()] = t;
    });
  }
  void Remove(obs_source_t* target) {
    obs_source_filter_remove(target, timer_);
    obs_source_release(timer_);
  }
  // This timer's times less `inner`'s (a timer inside it), frame by frame, for the
  // frames from `first` to `last` that both timed.
  std::vector<Time> Less(FrameTimes& inner, std::uint64_t first, std::uint64_t last) {
    std::scoped_lock lock(mutex_, inner.mutex_);
    std::vector<Time> out;
    for (auto at = times_.lower_bound(first); at != times_.end() && at->first <= last; ++at) {
      const auto in = inner.times_.find(at->first);
      if (in != inner.times_.end())
        out.push_back({at->second.wall - in->second.wall, at->second.cpu - in->second.cpu});
    }
    return out;
  }

 private:
  obs_source_t* timer_;
  std::pair<Clock::time_point, double> start_;
  std::mutex mutex_;
  std::map<std::uint64_t, Time> times_;
};

// The largest and the median of one kind of time.
double Largest(const std::vector<FrameTimes::Time>& times, double FrameTimes::Time::*kind) {
  double most = 0;
  for (const FrameTimes::Time& t : times) most = std::max(most, t.*kind);
  return most;
}
double MedianOf(const std::vector<FrameTimes::Time>& times, double FrameTimes::Time::*kind) {
  std::vector<double> v;
  for (const FrameTimes::Time& t : times) v.push_back(t.*kind);
  return Median(v);
}

enum class Change { Start, Restart, Resize };

// The lumaweave filter's own time per frame (a timer around it less a timer around the
// picture inside it) through a change, against its ordinary frames.
void BM_Change(benchmark::State& state, Change change) {
  constexpr int kWidth = 640, kHeight = 480;
  constexpr std::size_t kDrawn = 5, kOrdinary = 30;
  if (!obs::ResetVideo(kWidth, kHeight, kFps)) {
    state.SkipWithError("obs_reset_video failed");
    return;
  }
  obs_scene_t* scene = obs_scene_create_private("change");
  obs_source_t* picture = obs::MakePattern("picture", 0, kWidth, kHeight, true);
  obs_scene_add(scene, picture);
  FrameTimes pictureTimes(picture), sceneTimes(obs_scene_get_source(scene));
  obs_source_t* room = nullptr;
  std::optional<obs::DrawLog> log;
  auto addRoom = [&] {
    room = obs_source_create("lumaweave_gl_room", "room", nullptr, nullptr);
    log.emplace(room);
    obs_source_filter_add(picture, room);  // outside the picture's timer
  };
  auto removeRoom = [&] {
    log.reset();
    obs_source_filter_remove(picture, room);
    obs_source_release(room);
  };
  std::vector<double> changeMs, ordinaryMs, changeCpu, ordinaryCpu, passed;
  bool rgb555 = false, small = false;
  {
    obs::Shown shown(obs_scene_get_source(scene));
    obs::FirstTime(picture);
    if (change != Change::Start) addRoom();
    for (auto _ : state) {
      if (change != Change::Start && log->Wait(log->size() + kDrawn).empty()) break;
      const std::uint64_t from = obs_get_video_frame_time() + 1;
      const std::size_t drawnBefore = log ? log->size() : 0;
      std::function<bool(const obs::DrawnFrame&)> done = [](const obs::DrawnFrame&) {
        return true;
      };
      if (change == Change::Start) {
        addRoom();
      } else if (change == Change::Restart) {
        rgb555 = !rgb555;
        obs_data_t* settings = obs_data_create();
        obs_data_set_bool(settings, "rgb555", rgb555);
        obs_source_update(room, settings);
        obs_data_release(settings);
        done = [rgb555](const obs::DrawnFrame& d) { return d.rgb555 == rgb555; };
      } else {
        small = !small;
        const int w = small ? 480 : kWidth, h = small ? 360 : kHeight;
        obs::ResizePattern(picture, w, h);
        done = [w, h](const obs::DrawnFrame& d) { return d.width == w && d.height == h; };
      }
      std::vector<obs::DrawnFrame> drawn;
      std::size_t shownAsChanged = 0, n = change == Change::Start ? 0 : drawnBefore;
      while (shownAsChanged < kDrawn) {
        drawn = log->Wait(++n);
        if (drawn.size() < n) break;
        shownAsChanged += done(drawn.back());
      }
      if (shownAsChanged < kDrawn) {
        state.SkipWithError("the plug-in drew no frame");
        break;
      }
      const std::uint64_t ready = drawn.back().timestamp;
      std::size_t drawnFrames = 0;
      for (const obs::DrawnFrame& d : drawn) drawnFrames += d.timestamp >= from;
      const auto during = sceneTimes.Less(pictureTimes, from, ready);
      passed.push_back(double(during.size()) - double(drawnFrames));
      changeMs.push_back(Largest(during, &FrameTimes::Time::wall));
      changeCpu.push_back(Largest(during, &FrameTimes::Time::cpu));
      const std::uint64_t last = ready + kOrdinary * obs::IntervalNs();
      obs::WaitForRenders(picture, 1, last);
      const auto ordinary = sceneTimes.Less(pictureTimes, ready + 1, last);
      ordinaryMs.push_back(MedianOf(ordinary, &FrameTimes::Time::wall));
      ordinaryCpu.push_back(MedianOf(ordinary, &FrameTimes::Time::cpu));
      state.SetIterationTime(changeMs.back() / 1000);
      if (change == Change::Start) removeRoom();
    }
    if (change != Change::Start) removeRoom();
  }
  sceneTimes.Remove(obs_scene_get_source(scene));
  pictureTimes.Remove(picture);
  obs_scene_release(scene);
  obs_source_release(picture);
  const double changeMedian = Median(changeMs), ordinaryMedian = Median(ordinaryMs);
  const double changeCpuMedian = Median(changeCpu), ordinaryCpuMedian = Median(ordinaryCpu);
  state.counters["change_ms"] = changeMedian;
  state.counters["worst_change_ms"] =
      changeMs.empty() ? 0 : *std::max_element(changeMs.begin(), changeMs.end());
  state.counters["ordinary_ms"] = ordinaryMedian;
  state.counters["x_ordinary"] = ordinaryMedian > 0 ? changeMedian / ordinaryMedian : 0;
  state.counters["change_cpu_ms"] = changeCpuMedian;
  state.counters["ordinary_cpu_ms"] = ordinaryCpuMedian;
  state.counters["x_ordinary_cpu"] =
      ordinaryCpuMedian > 0 ? changeCpuMedian / ordinaryCpuMedian : 0;
  state.counters["passed"] = Median(passed);
}

// LW_BENCH_BRIEF=1 (the test command's run of every benchmark, which checks that each
// works, not its figures): 30 frames for the lag counts instead of 300, two changes
// instead of six.
bool Brief() {
  static const bool brief = std::getenv("LW_BENCH_BRIEF") != nullptr;
  return brief;
}

// What a Lagged run adds to the moving picture.
struct Added {
  std::string filter;  // "none", "scroll" (OBS's scroll filter) or a deliverable
  std::string live;    // a lumaweave filter running on the picture before (past its start)
  bool sameFrame;      // the lumaweave filters' "Draw in OBS's frame" setting
};

obs_source_t* MakeAdded(const Added& added) {
  if (added.filter == "scroll") {
    obs_data_t* settings = obs_data_create();
    obs_data_set_double(settings, "speed_x", 100);
    obs_source_t* scroll = obs_source_create("scroll_filter", "scroll", settings, nullptr);
    obs_data_release(settings);
    return scroll;
  }
  obs_data_t* settings = obs_data_create();
  obs_data_set_bool(settings, "same_frame", added.sameFrame);
  obs_source_t* filter = obs_source_create(("lumaweave_" + added.filter).c_str(),
                                           added.filter.c_str(), settings, nullptr);
  obs_data_release(settings);
  return filter;
}

void BM_Lagged(benchmark::State& state, const Added& added, int width, int height) {
  const int frames = Brief() ? 30 : 300;
  if (!obs::ResetVideo(width, height, kFps)) {
    state.SkipWithError("obs_reset_video failed");
    return;
  }
  obs_source_t* picture = obs::MakePattern("moving", 0, width, height);
  obs::Shown shown(picture);
  Timed timed(picture);
  obs_source_t* running = nullptr;
  if (!added.live.empty()) {
    running = MakeAdded({added.live, "", added.sameFrame});
    obs_source_filter_add(picture, running);
  }
  timed.samples.Take(running != nullptr ? 60 : 5);
  std::uint32_t lagged = 0, total = 0;
  double effectFps = 0;
  int skipped = 0;
  for (auto _ : state) {
    // From the filter's addition on, as a user adds it while live.
    const std::uint32_t lagged0 = obs_get_lagged_frames(), total0 = obs_get_total_frames();
    obs_source_t* filter = added.filter == "none" ? nullptr : MakeAdded(added);
    std::optional<obs::DrawLog> log;
    if (filter != nullptr && added.filter != "scroll") log.emplace(filter);
    if (filter != nullptr) obs_source_filter_add(picture, filter);
    timed.samples.Take(frames);
    const std::uint64_t last = obs_get_video_frame_time();
    lagged = obs_get_lagged_frames() - lagged0;
    total = obs_get_total_frames() - total0;
    if (log) {
      std::uint64_t first = 0;
      int pictures = 0;
      for (const obs::DrawnFrame& d : log->Wait(log->size())) {
        skipped += d.skipped;
        if (d.shown == 0 || d.shown > last) continue;
        if (first == 0) first = d.shown;
        ++pictures;
      }
      if (first != 0 && last > first) effectFps = (pictures - 1) / (double(last - first) / 1e9);
      log.reset();
    }
    if (filter != nullptr) obs_source_filter_remove(picture, filter);
    obs_source_release(filter);
  }
  if (running != nullptr) obs_source_filter_remove(picture, running);
  obs_source_release(running);
  timed.Remove(picture);
  obs_source_release(picture);
  state.counters["lagged_frames"] = lagged;
  state.counters["total_frames"] = total;
  if (added.filter != "none" && added.filter != "scroll") {
    state.counters["effect_fps"] = effectFps;
    state.counters["skipped"] = skipped;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string error = obs::Start(640, 480, kFps);
  if (!error.empty()) {
    std::fprintf(stderr, "obs_bench: %s\n", error.c_str());
    return 1;
  }
  RegisterBare();
  if (!obs::LoadObsModule("obs-filters")) {
    std::fprintf(stderr, "obs_bench: cannot load OBS's obs-filters module\n");
    return 1;
  }
  for (const char* deliverable : {"mosaic", "gl_room"})
    for (const auto& [w, h] : {std::pair{640, 480}, std::pair{1280, 720}, std::pair{1920, 1080}})
      for (const bool sameFrame : {false, true})
        benchmark::RegisterBenchmark(("Filter/" + std::string(deliverable) + "/" + std::to_string(w) +
                                      "x" + std::to_string(h) + (sameFrame ? "/same_frame" : ""))
                                         .c_str(),
                                     BM_Filter, std::string(deliverable), w, h, sameFrame)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
  for (const auto& [name, change] :
       {std::pair{"start", Change::Start}, std::pair{"restart", Change::Restart},
        std::pair{"resize", Change::Resize}})
    benchmark::RegisterBenchmark(("Change/gl_room/" + std::string(name)).c_str(), BM_Change, change)
        ->Iterations(Brief() ? 2 : 6)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  // Side by side at each size: the picture alone, OBS's scroll filter, then each effect
  // made on its own thread and in OBS's frame, one run after the other.
  const auto lagged = [](const std::string& name, const Added& added, int w, int h) {
    benchmark::RegisterBenchmark(("Lagged/" + name + "/" + std::to_string(w) + "x" +
                                  std::to_string(h) + (added.sameFrame ? "/same_frame" : ""))
                                     .c_str(),
                                 BM_Lagged, added, w, h)
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
  };
  for (const auto& [w, h] : {std::pair{640, 480}, std::pair{1280, 720}}) {
    lagged("none", {"none", "", false}, w, h);
    lagged("scroll", {"scroll", "", false}, w, h);
    for (const char* deliverable : {"gl_room", "gl_planes", "feedback", "mosaic"})
      for (const bool sameFrame : {false, true})
        lagged(deliverable, {deliverable, "", sameFrame}, w, h);
    // A second GL effect added beside a live one, as a user adds it while on air.
    for (const bool sameFrame : {false, true})
      lagged("gl_planes_beside_gl_room", {"gl_planes", "gl_room", sameFrame}, w, h);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  obs::Stop();
  return 0;
}
