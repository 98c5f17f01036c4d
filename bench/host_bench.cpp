// fxhost's own cost per frame: `fxhost render mosaic --input raw:in.raw --output
// out.raw` at 320x240, run in-process for one frame and for many, so that loading and
// starting the plug-in cancel out. Counters, per frame: `frame_us` the whole frame,
// `plugin_us` the mosaic's EffectOut timed alone in the same run, `host_us` the rest
// (reading the input, the host surface in and out, writing the output), split into
// `host_user_us` and `host_sys_us` (the kernel's part: the page cache's copies). CPU time
// of the process, so a busy machine inflates it less.
//
// `RawRenderAgainstDd` times the same render as a whole command beside a plain copy of
// the same frames, `dd if=in.raw of=dd.raw bs=153600`, the two run in turn: counters, per
// frame, `fxhost_us` and `dd_us` (wall time, process start included), `x_dd` their
// ratio (the median of the pairs' ratios), `fxhost_cpu_us` and `dd_cpu_us` (user and
// system time) and `x_dd_cpu`.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "harness.h"
#include "lw/clock.h"
#include "lw/platform.h"

namespace lw::test {
namespace {

constexpr int kInputFrames = 100;
constexpr int kFrames = 201;

struct CpuTime {
  double user = 0, system = 0;
};

CpuTime ProcessCpu() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return {static_cast<double>(usage.ru_utime.tv_sec) +
              static_cast<double>(usage.ru_utime.tv_usec) * 1e-6,
          static_cast<double>(usage.ru_stime.tv_sec) +
              static_cast<double>(usage.ru_stime.tv_usec) * 1e-6};
}

// The mosaic's EffectOut alone on a 320x240 host surface, in CPU seconds a frame.
double MosaicAlone() {
  auto host = FreshHost();
  host::PluginLibrary plugin(PluginPath("mosaic"));
  const auto& c = plugin.calls();
  if (c.CheckDll() != 1 || c.CeateDll(0, 0) != 1) return 0;
  c.StreamOutPlay();
  host::HostSurface surface(host->directDraw(), 320, 240);
  surface.Write(PatternFrame(320, 240, 0).data());
  constexpr int kCalls = 2000;
  const CpuTime start = ProcessCpu();
  for (int i = 0; i < kCalls; ++i) {
    AdvanceVirtualClock(40);
    c.EffectOut(surface.get());
  }
  const CpuTime end = ProcessCpu();
  c.ReleaseDll();
  return (end.user + end.system - start.user - start.system) / kCalls;
}

void BM_RawFramePath(benchmark::State& state) {
  const auto dir = TempDir();
  std::vector<std::vector<std::uint16_t>> frames;
  for (int i = 0; i < kInputFrames; ++i) frames.push_back(PatternFrame(320, 240, i));
  WriteRaw(dir / "in.raw", frames);
  host::RenderOptions options;
  options.plugin = PluginPath("mosaic").string();
  options.input = "raw:" + (dir / "in.raw").string();
  options.output = (dir / "out.raw").string();
  options.width = 320;  // the original host's surfaces, the raw frames' own
  options.height = 240;
  options.layout = DisplayMode::Rgb565;
  options.progress = false;

  // One render's CPU time; the previous output is removed first, outside the timing,
  // since freeing its pages is no part of this render.
  auto timedRender = [&](int count) {
    std::filesystem::remove(dir / "out.raw");
    options.frames = count;
    const CpuTime start = ProcessCpu();
    host::Render(options);
    const CpuTime end = ProcessCpu();
    return CpuTime{end.user - start.user, end.system - start.system};
  };
  CpuTime one, many;
  for (auto _ : state) {
    const CpuTime a = timedRender(1), b = timedRender(kFrames);
    one.user += a.user;
    one.system += a.system;
    many.user += b.user;
    many.system += b.system;
  }
  const double perFrames = static_cast<double>(state.iterations()) * (kFrames - 1);
  const double user = (many.user - one.user) / perFrames,
               system = (many.system - one.system) / perFrames;
  const double plugin = MosaicAlone();
  state.counters["frame_us"] = (user + system) * 1e6;
  state.counters["plugin_us"] = plugin * 1e6;
  state.counters["host_us"] = (user + system - plugin) * 1e6;
  state.counters["host_user_us"] = (user - plugin) * 1e6;
  state.counters["host_sys_us"] = system * 1e6;
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_RawFramePath)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

constexpr int kCommandFrames = 3000;

struct ProcessTime {
  double wall = 0, cpu = 0;  // seconds
  bool ok = false;
};

// One command as a whole process, its output thrown away: wall time from the start to
// the end of the wait, CPU time from the kernel's accounting of the finished process.
ProcessTime RunProcess(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  ProcessTime t;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) == pid) {
      t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      t.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
              static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
      t.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  return t;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void BM_RawRenderAgainstDd(benchmark::State& state) {
  const auto dir = TempDir();
  const auto input = dir / "in.raw", output = dir / "out.raw", copy = dir / "dd.raw";
  {
    // 3000 frames, the test pattern's first 100 over and over.
    std::vector<std::vector<std::uint16_t>> frames;
    for (int i = 0; i < kInputFrames; ++i) frames.push_back(PatternFrame(320, 240, i));
    std::ofstream out(input, std::ios::binary);
    for (int i = 0; i < kCommandFrames; ++i) {
      const auto& f = frames[static_cast<std::size_t>(i % kInputFrames)];
      out.write(reinterpret_cast<const char*>(f.data()),
                static_cast<std::streamsize>(f.size() * 2));
    }
  }
  const std::vector<std::string> render = {FxhostPath().string(),
                                           "render",
                                           PluginPath("mosaic").string(),
                                           "--input",
                                           "raw:" + input.string(),
                                           "--output",
                                           output.string(),
                                           "--frames",
                                           std::to_string(kCommandFrames),
                                           "--original-host",
                                           "--no-progress"};
  const std::vector<std::string> dd = {"dd", "if=" + input.string(), "of=" + copy.string(),
                                       "bs=" + std::to_string(320 * 240 * 2), "status=none"};
  // Each output removed before its run, outside the timing: freeing the previous
  // output's pages is no part of either command's work.
  auto run = [&](const std::vector<std::string>& command, const std::filesystem::path& out) {
    std::filesystem::remove(out);
    return RunProcess(command);
  };
  if (!run(render, output).ok || !run(dd, copy).ok) {  // the warm-up: page cache, libraries
    state.SkipWithError("fxhost render or dd failed");
    return;
  }
  std::vector<double> ratios, cpuRatios;
  double fxWall = 0, ddWall = 0, fxCpu = 0, ddCpu = 0;
  for (auto _ : state) {
    const ProcessTime a = run(render, output), b = run(dd, copy);
    if (!a.ok || !b.ok) {
      state.SkipWithError("fxhost render or dd failed");
      break;
    }
    ratios.push_back(a.wall / b.wall);
    cpuRatios.push_back(a.cpu / b.cpu);
    fxWall += a.wall;
    ddWall += b.wall;
    fxCpu += a.cpu;
    ddCpu += b.cpu;
  }
  std::filesystem::remove_all(dir);
  if (ratios.empty()) return;
  const double perFrame = 1e6 / (static_cast<double>(ratios.size()) * kCommandFrames);
  state.counters["fxhost_us"] = fxWall * perFrame;
  state.counters["dd_us"] = ddWall * perFrame;
  state.counters["x_dd"] = Median(ratios);
  state.counters["fxhost_cpu_us"] = fxCpu * perFrame;
  state.counters["dd_cpu_us"] = ddCpu * perFrame;
  state.counters["x_dd_cpu"] = Median(cpuRatios);
}
BENCHMARK(BM_RawRenderAgainstDd)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
}  // namespace lw::test

BENCHMARK_MAIN();
