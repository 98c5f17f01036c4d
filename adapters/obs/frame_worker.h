// A filter's own thread for its frames, so that OBS's graphics thread never waits for
// the plug-in: in its frame the graphics thread only stages the input (the copy into a
// read-back surface, queued with OBS's drawing) and hands it over; right after OBS's
// frame, when the graphics context is free and the copy done, this thread enters the
// context, maps the read-back surfaces and copies the pixels out, leaves the context and
// runs the plug-in's frame; the graphics thread shows the picture at its next frame.
//
// The read-back surfaces are mapped only here and staged only by the graphics thread
// during its render, both inside OBS's graphics context, whose lock keeps the two apart:
// a frame handed over is the one in the surfaces whenever this thread gets to it, and a
// newer frame handed over before it did replaces it (the older one is skipped, and
// counted). One frame at a time is drawn; the pictures go back through three buffers
// (drawn into, finished, being uploaded), so neither side waits for the other.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "gpu_frames.h"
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
  std::optional<StagedFrame> undrawn;  // a frame not drawn, given back (its events, its count)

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

  // `input` and `input2` are the filter's captures, whose read-back surfaces this
  // thread maps (inside the graphics context, until Stop).
  FrameWorker(Draw draw, Capture* input, Capture* input2);
  ~FrameWorker();  // stops and joins the thread; never with the graphics context entered
  FrameWorker(const FrameWorker&) = delete;
  FrameWorker& operator=(const FrameWorker&) = delete;

  // --- The graphics thread, in its render (the graphics context entered) ---

  // Hands over the frame just staged in the captures; one handed earlier and not yet
  // taken is replaced (skipped: its events and count go with this one).
  void Hand(StagedFrame frame);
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

  // --- Removal ---

  // With the graphics context entered: from now on the thread maps nothing and draws
  // nothing more (a frame under way is finished).
  void Stop();
  // Waits until the thread is out of the graphics context for good (after Stop). Never
  // with the graphics context entered: the thread may be waiting for it.
  void WaitOutOfGraphics();

 private:
  void Run();
  // The handed frame's pixels out of the read-back surfaces, in the graphics context.
  bool CopyInputs(const StagedFrame& frame);

  Draw draw_;
  Capture* input_;
  Capture* input2_;
  std::mutex lock_;
  std::condition_variable handed_, outOfGraphics_;
  std::optional<StagedFrame> pending_;
  bool drawing_ = false;   // a frame taken and not yet finished
  bool stopped_ = false;
  bool inGraphics_ = false;  // entering, or in, the graphics context
  std::vector<DrawnFrame> finished_;
  bool havePicture_ = false;  // finished_ ends with the frame whose picture is `ready_`
  // The thread's own: the inputs and the picture it draws into. Swapped under lock_: the
  // newest finished picture, and the one the graphics thread uploads.
  std::vector<std::uint8_t> in1_, in2_, canvas_, ready_, collected_;
  std::thread thread_;
};

}  // namespace lw::obs
