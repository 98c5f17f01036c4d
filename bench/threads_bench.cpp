// Plug-in instances on threads of their own: each hosted instance has its own host
// context (registry values, host objects, clock), so instances on two threads draw at
// the same time. Two GL instances (gl_room, 640x480, full colour), each made and started
// on a thread of its own (so its GL context is on that thread's display), draw kFrames
// frames each, first in turn on one thread, then each on its own thread at once.
// LW_ONE_EGL_DISPLAY=1 puts both on one display, to compare. Counters:
//   in_turn_ms      both instances' frames one after the other
//   two_threads_ms  the same frames, each instance on its own thread
//   x_faster        in_turn_ms / two_threads_ms (above 1: the threads overlap)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "lw/host/io.h"
#include "lw/hosting/frame_clock.h"
#include "lw/hosting/hosted_plugin.h"

namespace {

using lw::hosting::FrameClock;
using lw::hosting::HostedPlugin;

constexpr int kWidth = 640, kHeight = 480, kFrames = 8;

struct Instance {
  explicit Instance(const std::string& deliverable)
      : plugin(lw::test::PluginPath(deliverable), kWidth, kHeight, [](const std::string&) {}),
        in(std::size_t(kWidth) * kHeight * 4),
        out(in.size()) {
    const lw::host::RgbImage picture = lw::host::TestPattern(kWidth, kHeight, 0, 0);
    for (std::size_t i = 0; i < in.size() / 4; ++i) {
      for (int c = 0; c < 3; ++c) in[4 * i + c] = picture.rgb[3 * i + c];
      in[4 * i + 3] = 255;
    }
    for (int k = 0; k < 3; ++k) Frame();  // the driver builds the scene at the first ones
  }
  void Frame() {
    plugin.Frame(clock.Next(frame++ * 40.0), kWidth, kHeight, {in.data(), kWidth * 4}, {},
                 {out.data(), kWidth * 4});
  }
  HostedPlugin plugin;
  FrameClock clock;
  std::vector<std::uint8_t> in, out;
  int frame = 0;
};

double Ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

void BM_TwoGlInstances(benchmark::State& state) {
  std::unique_ptr<Instance> made[2];
  for (auto& instance : made)
    std::jthread([&] { instance = std::make_unique<Instance>("gl_room"); }).join();
  Instance &a = *made[0], &b = *made[1];
  double inTurn = 0, threads = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < kFrames; ++k) {
      a.Frame();
      b.Frame();
    }
    const auto between = std::chrono::steady_clock::now();
    {
      std::jthread first([&] {
        for (int k = 0; k < kFrames; ++k) a.Frame();
      });
      std::jthread second([&] {
        for (int k = 0; k < kFrames; ++k) b.Frame();
      });
    }
    const auto end = std::chrono::steady_clock::now();
    inTurn += Ms(between - start);
    threads += Ms(end - between);
    state.SetIterationTime(std::chrono::duration<double>(end - between).count());
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["in_turn_ms"] = inTurn / n;
  state.counters["two_threads_ms"] = threads / n;
  state.counters["x_faster"] = threads > 0 ? inTurn / threads : 0;
}
BENCHMARK(BM_TwoGlInstances)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
