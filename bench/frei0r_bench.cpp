// The frei0r adapter's own cost per frame: a module's whole frame (RGBA in, conversion
// to 16 bits, the plug-in, conversion back with the input's alpha, scaling where the
// plug-in works at 320x240) minus the plug-in's EffectOut alone on a surface of the
// size it gets, against a cold memcpy of the RGBA frame. The input frames rotate
// through a buffer larger than the cache, as a host's fresh frames do. Counters:
//   adapter_us     the adapter's own time per frame
//   x_cold_memcpy  that over the cold memcpy's (target: at most 3 where no scaling is
//                  needed)
//   plugin_us      the plug-in's EffectOut, measured on its own and taken off
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "cold_memcpy.h"
#include "frei0r_instance.h"
#include "harness.h"
#include "lw/clock.h"
#include "lw/host/host_environment.h"
#include "lw/host/plugin_library.h"
#include "lw/hosting/module_rows.h"

namespace {

using lw::bench::ColdFrames;
using lw::bench::ThreadNs;

// The plug-in's EffectOut alone, started as a host does, on a surface of its own size.
double PluginNs(const std::string& deliverable, int width, int height, std::int64_t frames) {
  auto host = lw::test::FreshHost();
  auto plugin = lw::host::PluginLibrary::PrivateCopy(lw::test::PluginPath(deliverable));
  const auto& call = plugin.calls();
  if (call.CheckDll() != 1 || call.CeateDll(0, 0) != 1) return 0;
  call.StreamOutPlay();
  lw::host::HostSurface surface(host->directDraw(), width, height);
  surface.Write(lw::test::PatternFrame(width, height, 0).data());
  const double start = ThreadNs();
  for (std::int64_t i = 0; i < frames; ++i) {
    lw::AdvanceVirtualClock(40);
    call.EffectOut(surface.get());
  }
  const double ns = (ThreadNs() - start) / static_cast<double>(frames);
  call.ReleaseDll();
  return ns;
}

void BM_Adapter(benchmark::State& state, const std::string& deliverable, int width, int height) {
  const lw::hosting::ModuleRow* row = lw::hosting::FindModuleRow(deliverable);
  const std::size_t bytes = std::size_t{4} * width * height;
  ColdFrames inputs(bytes);
  {
    // Every input frame holds the pattern, so the plug-in sees a picture.
    const auto pattern = lw::test::PatternFrame(width, height, 0);
    for (std::size_t i = 0; i < inputs.count(); ++i) {
      auto* rgba = reinterpret_cast<std::uint32_t*>(inputs.frame(i));
      for (std::size_t p = 0; p < pattern.size(); ++p)
        rgba[p] = (pattern[p] >> 8) | ((pattern[p] & 0xFF) << 8) | 0xFF000000u;
    }
  }
  std::vector<std::uint32_t> out(std::size_t(width) * height);
  double ns = 0;
  {
    lw::frei0r::Instance hosted(lw::test::PluginPath(deliverable), row->anySize, width, height);
    double time = 0;
    hosted.Update(time, reinterpret_cast<const std::uint32_t*>(inputs.Next()), nullptr, out.data());
    const double start = ThreadNs();
    for (auto _ : state) {
      time += 40;
      hosted.Update(time, reinterpret_cast<const std::uint32_t*>(inputs.Next()), nullptr,
                    out.data());
      benchmark::ClobberMemory();
    }
    ns = (ThreadNs() - start) / static_cast<double>(state.iterations());
  }
  const int surfaceW = row->anySize ? width : lw::hosting::kPluginWidth;
  const int surfaceH = row->anySize ? height : lw::hosting::kPluginHeight;
  const double pluginNs = PluginNs(deliverable, surfaceW, surfaceH, state.iterations());
  const double adapterNs = ns - pluginNs;
  state.counters["adapter_us"] = adapterNs / 1000;
  state.counters["plugin_us"] = pluginNs / 1000;
  state.counters["x_cold_memcpy"] = adapterNs / lw::bench::ColdMemcpyNs(bytes);
  state.counters["cold_memcpy_us"] = lw::bench::ColdMemcpyNs(bytes) / 1000;
}

void RegisterAll() {
  struct Case {
    const char* deliverable;
    int width, height;
  };
  for (const Case c : {Case{"mosaic", 320, 240}, Case{"mosaic", 1920, 1080},
                       Case{"h_wrapped_slide", 320, 240}, Case{"h_wrapped_slide", 1920, 1080}})
    benchmark::RegisterBenchmark(("Adapter/" + std::string(c.deliverable) + "/" +
                                  std::to_string(c.width) + "x" + std::to_string(c.height))
                                     .c_str(),
                                 BM_Adapter, std::string(c.deliverable), c.width, c.height)
        ->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char** argv) {
  RegisterAll();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
