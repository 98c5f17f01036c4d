// The frei0r adapter's own cost per frame: a module's whole frame (RGBA in, into the
// plug-in's surface, the plug-in, back out with the input's alpha) minus the plug-in's
// EffectOut alone on a surface of the frame's size and depth, against a cold memcpy of
// the RGBA frame. In full colour (the default: the rows copied in, and out with the
// input's alpha) and with the 16-bit setting (packed to RGB565 and widened back). The input frames rotate through a buffer larger than the cache, as a host's
// fresh frames do. Counters:
//   adapter_us     the adapter's own time per frame
//   x_cold_memcpy  that over the cold memcpy's (target: at most 1.5 in full colour, 3
//                  with the 16-bit setting)
//   plugin_us      the plug-in's EffectOut, measured on its own (a second copy drawing
//                  the same frames in lockstep) and taken off
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cold_memcpy.h"
#include "frei0r_instance.h"
#include "harness.h"
#include "lw/clock.h"
#include "lw/host/frames.h"
#include "lw/host/host_environment.h"
#include "lw/host/io.h"
#include "lw/host/plugin_library.h"
#include "lw/hosting/frame_clock.h"

namespace {

using lw::bench::ColdFrames;
using lw::bench::ThreadNs;

// The plug-in alone, started as a host does, on a surface of the size the module gives
// it: a second private copy, called at the same clock times as the module's, so it draws
// the same animation frame by frame and its cost can be taken off the module's.
class BarePlugin {
 public:
  BarePlugin(const std::string& deliverable, int width, int height, lw::DisplayMode mode)
      : host_(lw::test::FreshHost(mode)),
        plugin_(lw::host::PluginLibrary::PrivateCopy(lw::test::PluginPath(deliverable))),
        surface_(host_->directDraw(), width, height) {
    lw::host::Frame picture;
    lw::host::ToFrame(lw::host::TestPattern(width, height, 0, 0), mode, picture);
    picture_ = picture;
    const auto& call = plugin_.calls();
    ready_ = call.CheckDll() == 1 && call.CeateDll(0, 0) == 1;
  }
  ~BarePlugin() { plugin_.calls().ReleaseDll(); }
  // The frame at `times`, on a fresh copy of the picture; the thread time it took.
  double Frame(const lw::hosting::FrameClock::Times& times, bool first) {
    if (!ready_) return 0;
    surface_.Write(picture_.data());  // 16- or 32-bit, as the surface
    host_->Publish();
    lw::SetVirtualClock(times.events);
    if (first) plugin_.calls().StreamOutPlay();
    lw::SetVirtualClock(times.frame);
    const double start = ThreadNs();
    plugin_.calls().EffectOut(surface_.get());
    return ThreadNs() - start;
  }

 private:
  std::unique_ptr<lw::host::HostEnvironment> host_;
  lw::host::PluginLibrary plugin_;
  lw::host::HostSurface surface_;
  lw::host::Frame picture_;
  bool ready_ = false;
};

void BM_Adapter(benchmark::State& state, const std::string& deliverable, int width, int height,
                bool sixteenBit) {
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
  double moduleNs = 0, pluginNs = 0;
  {
    lw::frei0r::Instance hosted(lw::test::PluginPath(deliverable), width, height);
    hosted.SetParam(lw::frei0r::kParamSixteenBit, sixteenBit ? 1.0 : 0.0);
    BarePlugin bare(deliverable, width, height,
                    sixteenBit ? lw::DisplayMode::Rgb565 : lw::DisplayMode::Rgb888);
    lw::hosting::FrameClock clock;  // the module's own rule, for the bare copy's times
    double time = 0;
    hosted.Update(time, reinterpret_cast<const std::uint32_t*>(inputs.Next()), nullptr, out.data());
    bare.Frame(clock.Next(time), true);
    for (auto _ : state) {
      time += 40;
      const double start = ThreadNs();
      hosted.Update(time, reinterpret_cast<const std::uint32_t*>(inputs.Next()), nullptr,
                    out.data());
      moduleNs += ThreadNs() - start;
      benchmark::ClobberMemory();
      pluginNs += bare.Frame(clock.Next(time), false);
    }
  }
  const double frames = static_cast<double>(state.iterations());
  const double adapterNs = (moduleNs - pluginNs) / frames;
  state.counters["adapter_us"] = adapterNs / 1000;
  state.counters["plugin_us"] = pluginNs / frames / 1000;
  state.counters["x_cold_memcpy"] = adapterNs / lw::bench::ColdMemcpyNs(bytes);
  state.counters["cold_memcpy_us"] = lw::bench::ColdMemcpyNs(bytes) / 1000;
}

void RegisterAll() {
  struct Case {
    const char* deliverable;
    int width, height;
  };
  for (const Case c :
       {Case{"mosaic", 320, 240}, Case{"mosaic", 1920, 1080}, Case{"h_wrapped_slide", 320, 240},
        Case{"h_wrapped_slide", 1920, 1080}, Case{"v_wrapped_slide", 1920, 1080},
        Case{"feedback", 1920, 1080}, Case{"gl_room", 320, 240}, Case{"gl_room", 1920, 1080},
        Case{"gl_mulch_cylinder", 1920, 1080}})
    for (const bool sixteenBit : {false, true})
      benchmark::RegisterBenchmark((std::string(sixteenBit ? "Adapter16/" : "Adapter/") +
                                    c.deliverable + "/" + std::to_string(c.width) + "x" +
                                    std::to_string(c.height))
                                       .c_str(),
                                   BM_Adapter, std::string(c.deliverable), c.width, c.height,
                                   sixteenBit)
          ->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char** argv) {
  // llvmpipe draws on the calling thread, whose CPU time is what is measured, and with
  // steadier figures than with its worker threads (set before Mesa loads its driver).
  setenv("LP_NUM_THREADS", "0", 0);
  RegisterAll();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
