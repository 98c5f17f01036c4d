// All the plug-ins loaded into one process, as a host mixing them would, on 320 by
// 240 surfaces with the virtual clock 40 ms further on each frame (the composition
// with a second source). `Alone/<plug-in>` times one plug-in's frame while the others
// stay loaded and idle; `Chain` times one frame through every plug-in in turn and
// compares it with the sum of the alone figures of the same run (`x_sum_alone`: 1 when
// taking turns costs nothing). Times are CPU time of the process, so a busy machine
// inflates them less. Run with LP_NUM_THREADS=0 (set here when absent) for steady
// numbers.
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"
#include "lw/platform.h"

namespace lw::test {
namespace {

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The plug-ins, started once for the whole run.
struct Chain {
  std::unique_ptr<host::HostEnvironment> host = FreshHost();
  std::vector<std::unique_ptr<host::PluginLibrary>> plugins;
  std::vector<std::string> names;
  host::HostSurface frame{host->directDraw(), 320, 240}, second{host->directDraw(), 320, 240};
  std::string error;

  Chain() {
    for (const auto& name : BuiltPlugins()) {
      plugins.push_back(std::make_unique<host::PluginLibrary>(PluginPath(name)));
      names.push_back(name);
      const auto& c = plugins.back()->calls();
      if (c.CheckDll() != 1 || c.CeateDll(0, 0) != 1) {
        error = "cannot start " + name;
        return;
      }
      c.StreamOutPlay();
    }
    frame.Write(PatternFrame(320, 240, 0, 0).data());
    second.Write(PatternFrame(320, 240, 0, 1).data());
    // The first frames compile the GL plug-ins' shaders: not part of any timing.
    for (int i = 0; i < 2; ++i) {
      AdvanceVirtualClock(40);
      for (const auto& p : plugins) Run(*p);
    }
  }
  ~Chain() {
    for (const auto& p : plugins) p->calls().ReleaseDll();
  }
  std::int32_t Run(const host::PluginLibrary& p) {
    const auto& c = p.calls();
    return p.IsComposition() ? c.CompositionOut(frame.get(), second.get()) : c.EffectOut(frame.get());
  }
};

Chain& TheChain() {
  static Chain chain;
  return chain;
}

// CPU seconds a frame of each plug-in alone, from the latest Alone run.
std::map<std::string, double> gAlone;

void BM_Alone(benchmark::State& state, std::size_t index) {
  Chain& chain = TheChain();
  if (!chain.error.empty()) return state.SkipWithError(chain.error.c_str());
  const host::PluginLibrary& plugin = *chain.plugins[index];
  std::int64_t produced = 0;
  const double start = ProcessCpuSeconds();
  for (auto _ : state) {
    AdvanceVirtualClock(40);
    produced += chain.Run(plugin);
  }
  gAlone[chain.names[index]] = (ProcessCpuSeconds() - start) / static_cast<double>(state.iterations());
  if (produced != static_cast<std::int64_t>(state.iterations()))
    state.SkipWithError("the plug-in did not produce its frame");
}

void BM_Chain(benchmark::State& state) {
  Chain& chain = TheChain();
  if (!chain.error.empty()) return state.SkipWithError(chain.error.c_str());
  std::int64_t produced = 0;
  const double start = ProcessCpuSeconds();
  for (auto _ : state) {
    AdvanceVirtualClock(40);
    for (const auto& p : chain.plugins) produced += chain.Run(*p);
  }
  const double perFrame = (ProcessCpuSeconds() - start) / static_cast<double>(state.iterations());
  double sumAlone = 0;
  for (const auto& [name, seconds] : gAlone) sumAlone += seconds;
  state.counters["plugins"] = static_cast<double>(chain.plugins.size());
  state.counters["frames_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  if (gAlone.size() == chain.plugins.size()) {
    state.counters["sum_alone_ms"] = sumAlone * 1e3;
    state.counters["x_sum_alone"] = perFrame / sumAlone;
  }
  if (produced != static_cast<std::int64_t>(state.iterations() * chain.plugins.size()))
    state.SkipWithError("a plug-in did not produce its frame");
}

}  // namespace
}  // namespace lw::test

int main(int argc, char** argv) {
  setenv("LP_NUM_THREADS", "0", 0);
  using namespace lw::test;
  const auto names = BuiltPlugins();
  for (std::size_t i = 0; i < names.size(); ++i)
    benchmark::RegisterBenchmark(("Alone/" + names[i]).c_str(), BM_Alone, i)
        ->Unit(benchmark::kMicrosecond)
        ->MeasureProcessCPUTime()
        ->UseRealTime();
  // After the alone runs, which its ratio needs.
  benchmark::RegisterBenchmark("Chain", BM_Chain)
      ->Unit(benchmark::kMillisecond)
      ->MeasureProcessCPUTime()
      ->UseRealTime();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
