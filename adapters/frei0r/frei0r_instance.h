// One instance of a frei0r module: a plug-in hosted through the hosting layer, with what
// is particular to frei0r around it: the five parameters (key presses and play
// notifications counted in hundredths, the pixel format, the 16-bit look) and the clock from the frame
// times the frei0r host hands in.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>

#include "lw/hosting/frame_clock.h"
#include "lw/hosting/hosted_plugin.h"
#include "module_instance.h"

namespace lw::frei0r {

// The frei0r parameters, in the order ffmpeg addresses them. Scripts and project files
// pass them by position: a new one goes after the others.
enum Param { kParamUp, kParamDown, kParamPlay, kParamRgb555, kParamSixteenBit, kParamCount };
struct ParamInfo {
  const char* name;
  bool isBool;
  const char* explanation;
};
extern const ParamInfo kParams[kParamCount];

// Events counted by a parameter in hundredths: each time the value grows by n
// hundredths, n events are due. A value that falls only sets the count lower.
class EventCounter {
 public:
  void Set(double value);
  double value() const { return value_; }
  int TakeDue();
  // Counts from nothing again: the whole value is due.
  void Rewind() { delivered_ = 0; }

 private:
  double value_ = 0;
  long delivered_ = 0;
};

// A plug-in instance of the module's own.
class Instance : public ModuleInstance {
 public:
  // A private copy of the plug-in for a stream of `width` x `height` frames. Throws
  // std::runtime_error with one line when that cannot be done.
  Instance(const std::filesystem::path& pluginFile, unsigned width, unsigned height);

  bool IsComposition() const { return plugin_->IsComposition(); }
  int width() const { return width_; }
  int height() const { return height_; }
  void SetParam(int index, double value) override;
  double GetParam(int index) const override;

  // Alpha is taken from `in1`. A missing input gives a cleared frame; a missing output
  // does nothing. The parameters' events are delivered with the frame. A frame that
  // starts the stream over (FrameClock::StartsOver) gets a fresh copy of the plug-in,
  // its clock and the counts from the start, as if the host had just begun.
  void Update(double timeMs, const std::uint32_t* in1, const std::uint32_t* in2,
              std::uint32_t* out) override;

 private:
  std::unique_ptr<hosting::HostedPlugin> Load() const;

  std::filesystem::path pluginFile_;
  int width_, height_;
  std::unique_ptr<hosting::HostedPlugin> plugin_;
  hosting::FrameClock clock_;
  EventCounter counters_[kParamRgb555];  // up, down, play
};

}  // namespace lw::frei0r
