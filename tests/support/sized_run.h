// A private copy of a plug-in driven frame by frame at whatever size each frame asks
// for, on the virtual clock as fxhost render drives it: play (before frame 0, and
// whenever asked) and keys at the frame's start, the frame at its end.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gl_frames.h"
#include "harness.h"
#include "lw/clock.h"

namespace lw::test {

class SizedRun {
 public:
  SizedRun(const std::string& deliverable, host::HostEnvironment& host, double fps = 25)
      : host_(host),
        plugin_(host::PluginLibrary::PrivateCopy(PluginPath(deliverable))),
        fps_(fps) {}
  SizedRun(const SizedRun&) = delete;
  SizedRun& operator=(const SizedRun&) = delete;
  ~SizedRun() { plugin_.calls().ReleaseDll(); }

  bool Start() { return plugin_.calls().CheckDll() == 1 && plugin_.calls().CeateDll(0, 0) == 1; }

  // Frame `index` at `width` x `height` from `input` (the test pattern when null; a
  // composition takes `input2` as its second source, the second pattern when null);
  // the result of the frame call and the output.
  std::int32_t Step(int index, int width, int height, const std::vector<std::uint32_t>& keys,
                    Frame* out, const Frame* input = nullptr, const Frame* input2 = nullptr,
                    bool play = false) {
    const auto& call = plugin_.calls();
    SetVirtualClock(host::FrameTime(index, fps_));
    if (index == 0 || play) call.StreamOutPlay();
    for (auto key : keys) call.OnKeyTrigered(key);
    SetVirtualClock(host::FrameTime(index + 1, fps_));
    const auto w = static_cast<std::uint32_t>(width), h = static_cast<std::uint32_t>(height);
    host::HostSurface surface(host_.directDraw(), w, h);
    surface.Write(input != nullptr ? input->data() : PatternFrame(width, height, index).data());
    std::int32_t result;
    if (plugin_.IsComposition()) {
      host::HostSurface second(host_.directDraw(), w, h);
      second.Write(input2 != nullptr ? input2->data()
                                     : PatternFrame(width, height, index, 1).data());
      result = call.CompositionOut(surface.get(), second.get());
    } else {
      result = call.EffectOut(surface.get());
    }
    out->resize(static_cast<std::size_t>(width) * height);
    surface.Read(out->data());
    return result;
  }

 private:
  host::HostEnvironment& host_;
  host::PluginLibrary plugin_;
  double fps_;
};

// A plug-in at a frame size, as a test parameter; its name reads mosaic_640x480.
struct SizeCase {
  const char* deliverable;
  int width, height;
};

inline std::string CaseName(const ::testing::TestParamInfo<SizeCase>& info) {
  return std::string(info.param.deliverable) + "_" + std::to_string(info.param.width) + "x" +
         std::to_string(info.param.height);
}

}  // namespace lw::test
