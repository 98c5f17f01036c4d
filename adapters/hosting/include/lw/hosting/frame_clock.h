// The plug-in's millisecond clock for each frame, from the frame times a host hands in.
// The clock starts at 1000 ms (t0). A frame's key presses and play notifications come
// at the time its video starts, and the plug-in draws it at the time it ends, as fxhost
// render does at the same frame rate: frame k at host::FrameTime(k) and FrameTime(k + 1)
// (lw/host/plugin_session.h). A step that goes back, stands still or jumps over
// 10 s (a seek, a loop, a long pause) counts as one more frame, so the clock never runs
// back and never leaps.
#pragma once
#include <cstdint>

#include "lw/ddraw.h"

namespace lw::hosting {

class FrameClock {
 public:
  static constexpr DWORD kStartMs = 1000;  // t0, host::kVirtualClockStart
  static constexpr double kFirstFrameMs = 40;
  static constexpr double kLongestStepMs = 10000;
  struct Times {
    DWORD events;  // play notifications and keys
    DWORD frame;   // EffectOut / CompositionOut
  };

  // A host that does not say its frame rate (frei0r): a frame lasts as long as the step
  // from the previous frame's time; the first, with no step to measure, 40 ms.
  FrameClock() = default;
  // A host with a known rate of `numerator / denominator` frames a second (OBS): host
  // times are counted in whole frames, a step of several frames (frames the host
  // skipped) advancing by as many, and the times are exactly fxhost's for that count.
  // A rate that is not positive falls back to the measured steps.
  FrameClock(std::uint32_t numerator, std::uint32_t denominator);

  // Whether a frame at `hostMs` starts the stream over: back at the time of the first
  // frame, after later ones (a GStreamer pipeline that prerolls a few frames and then
  // seeks to the start, an editor going back to the start). The host then begins again
  // from nothing, with a fresh clock; any other step back is one more frame of this one.
  bool StartsOver(double hostMs) const;
  // The times of the frame at `hostMs` on the host's own timeline. A time that is not a
  // number is taken as one frame after the last.
  Times Next(double hostMs);
  // The next frame follows the last one by one frame, whatever its host time: for a
  // host that stopped showing the picture (a hidden filter) and shows it again.
  void Resume() { resume_ = true; }
  // A frame has been timed.
  bool started() const { return started_; }

 private:
  Times FromVideoMs(double video) const;
  Times FromFrameIndex(std::uint64_t k) const;

  bool started_ = false;
  bool resume_ = false;
  double firstHost_ = 0;
  double lastHost_ = 0;
  // Measured steps.
  double baseHost_ = 0;   // host time where the current run of steady steps began
  double baseVideo_ = 0;  // video time (ms since the first frame) at that point
  double frameMs_ = kFirstFrameMs;
  // Known rate.
  std::uint32_t numerator_ = 0, denominator_ = 0;
  std::uint64_t frame_ = 0;
};

}  // namespace lw::hosting
