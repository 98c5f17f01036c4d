// A filter's own thread for its frames, so that OBS's graphics thread never waits for
// the plug-in: in its frame the graphics thread draws the input into a texture and
// stages it for reading back (the copy is queued with OBS's drawing); at its next frame,
// the copy long done, it maps the read-back surface without waiting, copies the pixels
// out and hands them to this thread, which runs the plug-in's frame; the graphics thread
// shows the picture at its next frame. This thread never touches OBS's graphics.
//
// One frame at a time is drawn; a frame handed over before the thread took the one
// before replaces it (the older one is skipped, and counted). The pictures go back
// through three buffers (drawn into, finished, being uploaded), so neither side waits
// for the other.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "lw/hosting/hosted_plugin.h"

namespace lw::obs {

// A frame handed over for the plug-in that it never drew (a newer one came before its
// thread got to it): its video frame time, and whether the filter was hidden before it
// (FrameClock::Resume). The plug-in's clock counts it all the same.
struct SkippedFrame {
  std::uint64_t time;
  bool resume;
};

// A frame the graphics thread staged for the plug-in.
struct StagedFrame {
  std::uint64_t time = 0;  // OBS's video frame time of the input
  std::uint32_t width = 0, height = 0;
  bool second = false;     // a composition's second input was staged too
  bool resume = false;     // the filter was hidden before this frame
  std::uint64_t run = 0;   // the filter's run of frames drawn without a gap (see obs_filter.cpp)
  std::vector<SkippedFrame> skipped;  // since the last frame drawn
  hosting::QueuedEvents events;       // what was pressed before its video time, in order
};

// What the plug-in made of a staged frame.
struct DrawnFrame {
  std::uint64_t time = 0;
  std::uint32_t width = 0, height = 0;
  std::uint64_t run = 0;
  int skipped = 0;
  bool ok = false;        // the picture is good to show (the plug-in did not fail)
  bool refused = false;   // the plug-in refused: the picture is the input
  bool rgb555 = false, sixteenBit = false;
  std::uint32_t clock = 0;        // the plug-in's clock at its EffectOut

  // The frame's own facts, nothing drawn yet.
  static DrawnFrame Of(const StagedFrame& frame) {
    DrawnFrame d;
    d.time = frame.time;
    d.width = frame.width;
    d.height = frame.height;
    d.run = frame.run;
    d.skipped = int(frame.skipped.size());
    return d;
  }
};

class FrameWorker {
 public:
  // Runs the plug-in's frame: packed RGBA rows in and out, of the frame's size.
  using Draw = std::function<DrawnFrame(StagedFrame&, hosting::RgbaIn, hosting::RgbaIn,
                                        hosting::RgbaOut)>;

  explicit FrameWorker(Draw draw);
  ~FrameWorker();  // stops and joins the thread
  FrameWorker(const FrameWorker&) = delete;
  FrameWorker& operator=(const FrameWorker&) = delete;

  // --- The graphics thread ---

  // Hands over a frame and its inputs' pixels (packed RGBA rows; `in2` for a
  // composition's second input), taking them: the buffers given back are the caller's to
  // fill next. A frame handed earlier and not yet taken is replaced (skipped: its events
  // and count go with this one).
  void Hand(StagedFrame frame, std::vector<std::uint8_t>& in1, std::vector<std::uint8_t>& in2);
  // Takes back the frame handed and not yet taken, if any.
  std::optional<StagedFrame> TakeBack();
  // Nothing handed over is waiting or being drawn: the plug-in is the graphics
  // thread's to call until it hands a frame over again.
  bool Idle();
  // The frames drawn since the last call, oldest first, and the newest one's picture
  // (null when none came); the picture stays valid until the next call.
  struct Finished {
    std::vector<DrawnFrame> frames;
    const std::vector<std::uint8_t>* picture = nullptr;
  };
  Finished Collect();

  // From now on the thread draws nothing more (a frame under way is finished).
  void Stop();

 private:
  void Run();

  Draw draw_;
  std::mutex lock_;
  std::condition_variable handed_;
  std::optional<StagedFrame> pending_;
  bool drawing_ = false;   // a frame taken and not yet finished
  bool stopped_ = false;
  std::vector<DrawnFrame> finished_;
  bool havePicture_ = false;  // finished_ ends with the frame whose picture is `ready_`
  // The thread's own: the inputs and the picture it draws into. Swapped under lock_: the
  // inputs handed over, the newest finished picture, and the one the graphics thread
  // uploads.
  std::vector<std::uint8_t> in1_, in2_, canvas_, handed1_, handed2_, ready_, collected_;
  std::thread thread_;
};

}  // namespace lw::obs
