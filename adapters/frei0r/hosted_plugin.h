// One plug-in hosted inside a frei0r module: its own loaded copy, its own DirectDraw
// object and host surfaces, the lifecycle a host drives, the keys and play
// notifications the frei0r parameters count, the plug-in's clock from the frei0r
// host's frame times, and the RGBA8888 frames converted to 16 bits and back.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "lw/api.h"
#include "lw/ddraw.h"

namespace lw::frei0r {

// What differs between the modules, one row per plug-in.
struct ModuleRow {
  std::string_view deliverable;
  // The plug-in works on a surface of any size; the others get 320x240 and the module
  // scales each frame down and the result back up.
  bool anySize;
};
// The row of a deliverable; nullptr when there is none.
const ModuleRow* FindModuleRow(std::string_view deliverable);

inline constexpr int kPluginWidth = 320;
inline constexpr int kPluginHeight = 240;

// The frei0r parameters, in the order ffmpeg addresses them.
enum Param { kParamUp, kParamDown, kParamPlay, kParamRgb555, kParamCount };
struct ParamInfo {
  const char* name;
  bool isBool;
  const char* explanation;
};
extern const ParamInfo kParams[kParamCount];

// The plug-in's millisecond clock for each frame, from the frame times the frei0r host
// hands in. The clock starts at 1000 ms; a frame's key presses and play notifications
// come at the time its video starts, and the plug-in draws it at the time it ends, as
// fxhost does at the same frame rate. A frame lasts as long as the step from the
// previous frame's time; the first frame, with no step to measure, lasts 40 ms (25
// frames a second). A step that goes back, stands still or jumps over 10 s (a seek, a
// loop) is taken as one more frame of the last length, so the clock never runs back.
class FrameClock {
 public:
  static constexpr double kFirstFrameMs = 40;
  static constexpr double kLongestStepMs = 10000;
  struct Times {
    DWORD events;  // play notifications and keys
    DWORD frame;   // EffectOut / CompositionOut
  };
  Times Next(double hostMs);

 private:
  bool started_ = false;
  double baseHost_ = 0;   // host time where the current run of steady steps began
  double baseVideo_ = 0;  // video time (ms since the first frame) at that point
  double lastHost_ = 0;
  double frameMs_ = kFirstFrameMs;
};

// Events counted by a parameter in hundredths: each time the value grows by n
// hundredths, n events are due. A value that falls only sets the count lower.
class EventCounter {
 public:
  void Set(double value);
  double value() const { return value_; }
  int TakeDue();

 private:
  double value_ = 0;
  long delivered_ = 0;
};

class HostedPlugin {
 public:
  // Loads a private copy of the plug-in for a stream of `width` x `height` frames.
  // Throws std::runtime_error with one line when that cannot be done.
  HostedPlugin(const std::filesystem::path& pluginFile, bool anySize, unsigned width,
               unsigned height);
  ~HostedPlugin();
  HostedPlugin(const HostedPlugin&) = delete;
  HostedPlugin& operator=(const HostedPlugin&) = delete;

  bool IsComposition() const;
  // Values outside 0 to 1 are clamped; NaN is ignored.
  void SetParam(int index, double value);
  double GetParam(int index) const;

  // One frame at `timeMs` of the host's stream: RGBA8888 in, RGBA8888 out, alpha taken
  // from `in1`. `in2` is the second source of a composition. A missing input gives a
  // cleared frame; a missing output does nothing.
  void Update(double timeMs, const std::uint32_t* in1, const std::uint32_t* in2,
              std::uint32_t* out);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace lw::frei0r
