// The pixel plug-ins' EffectOut / CompositionOut, each loaded from its built library
// and run on a host surface, against a cold memcpy of one frame of the same size: the
// source frames rotate through a buffer larger than the last-level cache, so every copy
// reads from memory. Counters:
//   x_cold_memcpy   the effect's time over that memcpy's (the targets: at most 3, and
//                   at most 5 for feedback, at 320x240 and at 1920x1080, where every
//                   effect draws its picture at the frame's size)
//   ns_per_pixel    to see the cost grow linearly with the frame
//   cold_memcpy_us  the reference itself
// FullColour/...: the same on 32-bit surfaces (8 bits a channel), against a cold memcpy of
// the 32-bit frame.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "cold_memcpy.h"
#include "effects/pixel/feedback.h"
#include "harness.h"
#include "lw/clock.h"
#include "lw/host/frames.h"
#include "lw/host/host_environment.h"
#include "lw/host/io.h"
#include "lw/host/plugin_library.h"

namespace {

using lw::bench::ColdFrames;
using lw::bench::ThreadNs;

std::size_t FrameBytes(int width, int height) {
  return std::size_t{2} * width * height;
}

// The reference for a width x height 16-bit frame.
double ColdMemcpyNs(int width, int height) {
  return lw::bench::ColdMemcpyNs(FrameBytes(width, height));
}

void BM_ColdMemcpy(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  const std::size_t bytes = FrameBytes(width, height);
  ColdFrames frames(bytes);
  std::vector<std::uint8_t> target(bytes);
  for (auto _ : state) {
    std::memcpy(target.data(), frames.Next(), bytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["cold_memcpy_us"] = ColdMemcpyNs(width, height) / 1000;
}

// One plug-in, created and started as a host would, run frame after frame on the same
// surfaces with the virtual clock 40 ms further on for each frame.
void BM_Plugin(benchmark::State& state, const std::string& deliverable, int width, int height,
               lw::DisplayMode mode) {
  auto host = lw::test::FreshHost(mode);
  lw::host::PluginLibrary plugin(lw::test::PluginPath(deliverable));
  const auto& call = plugin.calls();
  if (call.CheckDll() != 1 || call.CeateDll(0, 0) != 1) {
    state.SkipWithError("the plug-in did not start");
    return;
  }
  call.StreamOutPlay();
  lw::host::HostSurface first(host->directDraw(), width, height),
      second(host->directDraw(), width, height);
  for (auto [surface, variant] : {std::pair{&first, 0}, std::pair{&second, 1}}) {
    lw::host::Frame frame;
    lw::host::ToFrame(lw::host::TestPattern(width, height, 0, variant), mode, frame);
    surface->Write(frame.data());
  }
  const bool composition = plugin.IsComposition();
  std::int64_t produced = 0;

  const double start = ThreadNs();
  for (auto _ : state) {
    lw::AdvanceVirtualClock(40);
    produced +=
        composition ? call.CompositionOut(first.get(), second.get()) : call.EffectOut(first.get());
  }
  const double ns = (ThreadNs() - start) / static_cast<double>(state.iterations());
  call.ReleaseDll();
  if (produced != static_cast<std::int64_t>(state.iterations()))
    state.SkipWithError("a frame failed");

  const double memcpyNs =
      lw::bench::ColdMemcpyNs(std::size_t{lw::BytesPerPixel(mode)} * width * height);
  state.counters["x_cold_memcpy"] = ns / memcpyNs;
  state.counters["ns_per_pixel"] = ns / (static_cast<double>(width) * height);
  state.counters["cold_memcpy_us"] = memcpyNs / 1000;
}

// Feedback's blend alone, on 320x240 frames in the cache: what of feedback's EffectOut
// is arithmetic rather than locking and the copy onto the host surface.
void BM_FeedbackBlend(benchmark::State& state, lw::effects::FeedbackBlendKernel blend) {
  const auto source = lw::test::PatternFrame(320, 240, 0, 0);
  auto work = lw::test::PatternFrame(320, 240, 0, 1);
  const double start = ThreadNs();
  for (auto _ : state) {
    blend(source.data(), work.data(), source.size(), lw::plugin::PixelLayout::Rgb565);
    benchmark::ClobberMemory();
  }
  const double ns = (ThreadNs() - start) / static_cast<double>(state.iterations());
  state.counters["x_cold_memcpy"] = ns / ColdMemcpyNs(320, 240);
}

void RegisterAll() {
  struct Size {
    int width, height;
  };
  const Size host{320, 240};
  const Size large[] = {{1920, 1080}, {3840, 2160}};
  auto name = [](const std::string& what, Size s) {
    return what + "/" + std::to_string(s.width) + "x" + std::to_string(s.height);
  };
  for (Size s : {host, large[0], large[1]})
    benchmark::RegisterBenchmark(name("ColdMemcpy", s).c_str(), BM_ColdMemcpy)
        ->Args({s.width, s.height});
  const std::vector<std::string> pixelPlugins = lw::test::BuiltPlugins(lw::plugin::Family::Pixel);
  for (const std::string& deliverable : pixelPlugins)
    benchmark::RegisterBenchmark(name(deliverable, host).c_str(), BM_Plugin,
                                 std::string(deliverable), host.width, host.height,
                                 lw::DisplayMode::Rgb565);
  for (const auto& kernel : lw::effects::FeedbackKernels())
    benchmark::RegisterBenchmark(name(std::string("FeedbackBlend/") + kernel.name, host).c_str(),
                                 BM_FeedbackBlend, kernel.blend);
  // Every effect draws at the host surface's size: the cost grows linearly in pixels.
  for (const std::string& deliverable : pixelPlugins)
    for (Size s : large)
      for (const lw::DisplayMode mode : {lw::DisplayMode::Rgb565, lw::DisplayMode::Rgb888})
        benchmark::RegisterBenchmark(
            name((mode == lw::DisplayMode::Rgb888 ? "FullColour/" : "") + std::string(deliverable), s)
                .c_str(),
            BM_Plugin, std::string(deliverable), s.width, s.height, mode);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RegisterAll();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
