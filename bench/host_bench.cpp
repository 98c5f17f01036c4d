// fxhost's own cost per frame: `fxhost render mosaic --input raw:in.raw --output
// out.raw` at 320x240, run in-process for one frame and for many, so that loading and
// starting the plug-in cancel out. Counters, per frame: `frame_us` the whole frame,
// `plugin_us` the mosaic's EffectOut timed alone in the same run, `host_us` the rest
// (reading the input, the host surface in and out, writing the output), split into
// `host_user_us` and `host_sys_us` (the kernel's part: the page cache's copies). CPU time
// of the process, so a busy machine inflates it less.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>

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
  return {static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) * 1e-6,
          static_cast<double>(usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_stime.tv_usec) * 1e-6};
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
  const double user = (many.user - one.user) / perFrames, system = (many.system - one.system) / perFrames;
  const double plugin = MosaicAlone();
  state.counters["frame_us"] = (user + system) * 1e6;
  state.counters["plugin_us"] = plugin * 1e6;
  state.counters["host_us"] = (user + system - plugin) * 1e6;
  state.counters["host_user_us"] = (user - plugin) * 1e6;
  state.counters["host_sys_us"] = system * 1e6;
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_RawFramePath)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
}  // namespace lw::test

BENCHMARK_MAIN();
