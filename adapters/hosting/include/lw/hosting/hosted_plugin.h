// One plug-in instance as an adapter (a frei0r module, an OBS filter) hosts it, on the
// host core's PluginSession (a private loaded copy of the plug-in, its own host context,
// DirectDraw object and host surfaces, the lifecycle: CheckDll, CeateDll, ReleaseDll):
// one play notification before the first frame, key presses and play notifications queued from any thread
// and delivered at the start of the next frame, and 8-bit RGBA frames into the plug-in's
// surfaces and back: in full colour (32-bit surfaces, the default) the rows are copied as
// they are; with the 16-bit look they are packed to RGB565 or RGB555 and widened back.
//
// What stays with the adapter: its host API, how its host says a frame's time (it keeps
// a FrameClock and passes each frame's Times in), and how events reach it.
//
// Threads: Frame, the constructor and the destructor run on one thread at a time (the
// host's rendering or streaming thread); the Queue calls, SetSixteenBit and SetRgb555
// may be called from any thread at any time. Each instance has its own host context
// (lw/host_context.h: its registry values, host objects and clock), bound to the
// calling thread for the frame: instances on other threads run at the same time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lw/host/plugin_session.h"
#include "lw/hosting/frame_clock.h"

namespace lw::hosting {

using host::kDownKey;
using host::kUpKey;
inline constexpr int kLargestSide = 16384;      // frames of 1 to this many pixels a side

// Throws std::runtime_error saying so when a frame size is out of that range.
void CheckFrameSize(std::int64_t width, std::int64_t height);

// Rows of 8-bit RGBA pixels (red first), `stride` bytes from one row to the next.
struct RgbaIn {
  const std::uint8_t* pixels = nullptr;
  std::ptrdiff_t stride = 0;
};
struct RgbaOut {
  std::uint8_t* pixels = nullptr;
  std::ptrdiff_t stride = 0;
};

// An event queued for the plug-in (QueuePlay, QueueStop, QueueKey).
struct QueuedEvent {
  enum Kind : std::uint8_t { Play, Stop, Key } kind;
  std::uint32_t scanCode;  // Key's
};
using QueuedEvents = std::vector<QueuedEvent>;

// Events counted for one frame.
struct DueEvents {
  int plays = 0;
  int ups = 0;
  int downs = 0;
};

class HostedPlugin {
 public:
  // Where the instance says, once, that its plug-in refused to run (one line, no
  // newline). By default: standard error.
  using Log = std::function<void(const std::string&)>;

  // Loads a private copy of the plug-in for frames of `width` x `height`. Throws
  // std::runtime_error with one line when that cannot be done (no such file, no
  // plug-in, a size out of range).
  HostedPlugin(const std::filesystem::path& pluginFile, int width, int height, Log log = {});
  // The same with a plug-in the host loaded itself. The library must not be used by
  // anything else while the instance lives (the plug-in's globals are its state); a
  // host that keeps its own reference may start another instance on it afterwards, as a
  // plug-in may be created again after ReleaseDll (the fuzzer does, since it cannot
  // unload instrumented code).
  HostedPlugin(std::shared_ptr<host::PluginLibrary> library, int width, int height, Log log = {});
  ~HostedPlugin();  // ReleaseDll when the plug-in was started, then unloads its copy
  HostedPlugin(const HostedPlugin&) = delete;
  HostedPlugin& operator=(const HostedPlugin&) = delete;

  bool IsComposition() const;
  std::string Name() const;  // the plug-in's own name ("Mosaic Effect")
  int width() const;         // the frames'
  int height() const;
  // The plug-in refused (CheckDll or CeateDll): frames pass through unchanged until it
  // is restarted (a pixel format change, or a failure that released it).
  bool refused() const;

  // The 16-bit look: host surfaces of 16 bits a pixel instead of full colour's 32 (off
  // by default); with it, RGB555 instead of RGB565. A change of either restarts the
  // plug-in (released and created again, with no second play notification) before the
  // next frame; RGB555 alone changes nothing in full colour.
  void SetSixteenBit(bool sixteenBit);
  bool sixteenBit() const;
  void SetRgb555(bool rgb555);
  bool rgb555() const;

  // Events for the plug-in, delivered in the order queued before the next frame's
  // EffectOut, at the frame's event time. At most 4096 wait at once; more are dropped.
  void QueuePlay(int count = 1);
  void QueueStop(int count = 1);
  void QueueKey(std::uint32_t scanCode, int count = 1);
  // The events queued so far, taken out of the queue in their order: for a host that
  // makes a frame later than its video time, or on another thread, and hands them to
  // that frame (Frame's `queued`) so that each reaches the plug-in with the frame it was
  // made before. Any thread.
  QueuedEvents TakeQueued();

  // One frame: starts the plug-in at the first, delivers the queued events at
  // `times.events`, converts `in1` (and `in2` for a composition) into the host surfaces,
  // calls EffectOut or CompositionOut at `times.frame` and converts the result into
  // `out`, alpha taken from `in1`. The plug-in's surfaces have the frames' own size
  // (every plug-in draws its picture at the host's size); frames of another size than
  // the last do not restart it: it gets surfaces of the new size and carries on. A missing input
  // gives a cleared frame (a composition without `in2`: `in1` unchanged); a missing output does
  // nothing. Throws std::runtime_error for a size out of range, or a surface that cannot be made or
  // locked (the output is then left as it was or holds the input; a start or resize
  // that failed leaves the plug-in released, and the next frame starts it again).
  // `due` are events that come with the frame on the frame's own thread (a frei0r
  // host's parameters): delivered to the plug-in directly after the queued ones, in the
  // order plays, up presses, down presses; dropped while the plug-in refuses. With
  // `queued` (events TakeQueued took out), those are delivered instead of the queue's
  // (dropped, as `due` are, while the plug-in refuses), which stay for a later frame.
  void Frame(const FrameClock::Times& times, int width, int height, RgbaIn in1, RgbaIn in2,
             RgbaOut out, const DueEvents& due = {}, const QueuedEvents* queued = nullptr);

  // Does ahead of time what the next Frame of `width` x `height` would do beyond a
  // frame's own work, for a host that calls Frame where it cannot wait (OBS's graphics
  // thread): the new size, the start or the restart a pixel format change asks for
  // (with the clock at the last frame's event time, t0 before any), and for a GL
  // plug-in one frame drawn at that size that nobody sees (no time passes for the
  // effect, and at the first start it comes before the play notification). Throws as
  // Frame does. Same threads as Frame.
  void Prepare(int width, int height);
  // Frame at this size and the present pixel format would do no more than a frame's
  // own work.
  bool ReadyFor(int width, int height) const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace lw::hosting
