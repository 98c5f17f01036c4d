// A small OBS host for the tests and benchmarks of the OBS module: libobs started
// headless (X11/EGL, libobs-opengl, BGRA output; run under Xvfb, scripts/obs.sh), OBS's
// image source and the build's module opened, a moving test source of our own, the
// composited frames read back through the raw video callback, and a filter of our own
// that runs code around whatever it wraps.
#pragma once
#include <obs-module.h>
#include <obs.h>

#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace lw::test::obs {

// Starts libobs with a picture of `width` x `height` at `fps` (whole frames a second),
// OBS's log going to `log` (null: standard error). Returns an error, or "" on success.
// The canvas is two rows taller: below the picture, a stamp row says which of OBS's
// renders a composited frame shows (see Shown and OutFrame). `height` must be even.
std::string Start(int width, int height, std::uint32_t fps, log_handler_t log = nullptr);
void Stop();
// One of OBS's own modules (its name: "obs-filters"), from Debian's OBS; false when it
// cannot be loaded.
bool LoadObsModule(const std::string& name);
// Another picture size; no raw video callback may be connected.
bool ResetVideo(int width, int height, std::uint32_t fps);
std::uint64_t IntervalNs();
// The number a render at video frame time `time` stamps on its frame.
std::uint32_t RenderNumber(std::uint64_t time);

// The built-in pattern of fxhost (TestPattern), frame k at k / F seconds, k counted
// from the first video frame the source is drawn in; `still` keeps frame 0.
obs_source_t* MakePattern(const char* name, int variant, int width, int height, bool still = false);
// The pattern at another size from its next frame on.
void ResizePattern(obs_source_t* pattern, int width, int height);
// That first video frame's time, waited for (0 when it never came).
std::uint64_t FirstTime(obs_source_t* pattern);
// The video frame times the pattern was drawn at, each once, in order: the frames OBS
// rendered while it was shown.
std::vector<std::uint64_t> RenderTimes(obs_source_t* pattern);
// Waits until the pattern was drawn at `count` video frames later than `after` (at most
// 120 s) and returns the first `count` of them (fewer when they never came).
std::vector<std::uint64_t> WaitForRenders(obs_source_t* pattern, std::size_t count,
                                          std::uint64_t after = 0);

// The frames a lumaweave filter's plug-in drew, as its "lumaweave_frame" signal says:
// OBS's video frame time of the input, the plug-in's clock at that frame, the frame's
// size, whether the plug-in's surfaces were RGB555 and 16-bit (the 16-bit colour
// setting), the video frame time the picture was first shown at (0: never) and the
// frames staged before it that the plug-in skipped.
struct DrawnFrame {
  std::uint64_t timestamp;
  std::uint32_t clock;
  int width, height;
  bool rgb555;
  bool sixteenBit;
  std::uint64_t shown;
  int skipped;
};
class DrawLog {
 public:
  explicit DrawLog(obs_source_t* filter);
  ~DrawLog();
  DrawLog(const DrawLog&) = delete;
  DrawLog& operator=(const DrawLog&) = delete;
  // Waits until `count` frames were drawn (at most 120 s) and returns the first `count`
  // (fewer when they never came).
  std::vector<DrawnFrame> Wait(std::size_t count);
  std::size_t size();

 private:
  static void Receive(void* param, calldata_t* data);
  signal_handler_t* handler_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<DrawnFrame> frames_;
};

// A lumaweave filter added to `target` (a new reference), or null.
obs_source_t* AddFilter(obs_source_t* target, const std::string& deliverable,
                        obs_data_t* settings = nullptr);
// A filter of our own added to `target` (a new reference): it draws what it wraps
// unchanged and calls `around(false)` just before and `around(true)` just after, on the
// graphics thread. The last filter added wraps the others.
obs_source_t* AddWrapFilter(obs_source_t* target, std::function<void(bool after)> around);

// A source shown on output channel 0 for the object's life, at the top left of the
// canvas, with the stamp row under the picture.
class Shown {
 public:
  explicit Shown(obs_source_t* source);
  ~Shown();
  Shown(const Shown&) = delete;
  Shown& operator=(const Shown&) = delete;
};

struct OutFrame {
  std::uint64_t timestamp;  // the slot's time, as obs_get_video_frame_time
  // The render whose picture this is (RenderNumber of its time). OBS sends a frame it
  // rendered at that frame's time; when its graphics thread fell behind, the last picture
  // again under the times of the frames it missed; and when its output fell behind, an
  // older picture under the times of renders it dropped. The stamp says which.
  std::uint32_t shows;
  std::vector<std::uint8_t> bgra;  // the picture, without the stamp row
};

// Collects the composited frames (BGRA) from the raw video callback.
class FrameTap {
 public:
  FrameTap(int width, int height);
  ~FrameTap();
  FrameTap(const FrameTap&) = delete;
  FrameTap& operator=(const FrameTap&) = delete;
  // Waits until `count` frames of time `since` or later arrived (at most 120 s) and
  // returns them.
  std::vector<OutFrame> Take(std::size_t count, std::uint64_t since);
  // Waits until a frame of time `last` or later arrived (at most 120 s) and returns the
  // frames from `first` to `last`. OBS sends every frame it rendered at that frame's
  // time, and repeats the last one under the times of the frames it fell behind on.
  std::vector<OutFrame> Between(std::uint64_t first, std::uint64_t last);

 private:
  static void Receive(void* param, video_data* frame);
  int width_, height_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<OutFrame> frames_;
};

}  // namespace lw::test::obs
