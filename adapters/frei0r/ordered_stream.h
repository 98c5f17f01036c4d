// One stream's frames in time order through one plug-in instance, for a host that
// renders a stream on several threads at once and gives each thread a frei0r instance
// of its own (MLT keeps one per render thread: `real_time=-N` exports with N). Every
// frame of the stream goes through the same hosted plug-in, in the order of its time, so
// an export with N threads gives the frames one thread gives: the effects whose picture
// depends on time and key presses, and feedback, whose trail is made of the earlier
// pictures themselves.
//
// Membership: the k-th instance a thread makes for frames of one size is a member of the
// k-th stream of that size (a thread meets the filters of a project in the same order
// on every frame). A frame waits until the frames before it have been drawn:
//   - the first frame of a stream goes at time 0 (MLT counts a filter's time from its
//     own start), or after kStartGrace;
//   - later, the next frame (one step after the last drawn; the step is the shortest
//     one drawn so far) goes at once; a frame after a gap waits while some member is
//     away (rendering its part of an earlier frame upstream), at most kGapGrace;
//   - a frame at or before the last drawn (a seek back, a loop) goes at once, as one
//     more frame of the plug-in's clock; but a frame at the last drawn one's time with
//     the same input and parameters (MLT renders the last frame again at the end, maybe
//     before the first rendering of it reaches the effect) gets the same picture.
// A frame that had to go without the frames before it (they never came: a preview that
// drops frames, a seek forward), or that came after later ones were drawn, makes one line
// in the log the first time, naming the remedy.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "frei0r_instance.h"

namespace lw::frei0r {

// What a stream knows when the earliest waiting frame asks to go.
struct OrderState {
  bool started = false;  // a frame has been drawn
  double lastMs = 0;     // the last drawn frame's host time
  double stepMs = 0;     // the shortest step between drawn frames; 0 while unknown
  int members = 0;
  int inside = 0;  // members with a frame waiting or being drawn
};
enum class Turn { Go, GoAfterGap, GoLate, Wait };
// The decision for the earliest waiting frame at `timeMs`; `nextWaitingMs` is the time
// of the waiting frame after it (NaN if none), `timedOut` whether it has waited its
// grace.
Turn DecideTurn(const OrderState& state, double timeMs, double nextWaitingMs, bool timedOut);

class OrderedStream {
 public:
  static constexpr std::chrono::milliseconds kStartGrace{500};
  static constexpr std::chrono::milliseconds kGapGrace{5000};
  using Log = std::function<void(const std::string&)>;

  OrderedStream(std::unique_ptr<Instance> instance, Log log);

  // One frame of a member: waits for its turn, gives the shared instance the member's
  // parameter values (those MLT set for this frame) and draws it.
  void Update(double timeMs, const double (&params)[kParamCount], const std::uint32_t* in1,
              const std::uint32_t* in2, std::uint32_t* out);

  bool IsComposition() const { return instance_->IsComposition(); }
  void AddMember();
  int RemoveMember();  // the members left

 private:
  // Waits until the frame at `timeMs` may go; returns how, and the stream's state then.
  std::pair<Turn, OrderState> AwaitTurn(double timeMs);
  // The one log line, for the first frame that went without the frames before it.
  void SayOnce(Turn turn, double timeMs);
  // The stream moves on past the frame, whether it was drawn or not.
  void Finish(const OrderState& before, double timeMs, Turn turn);
  // The frame through the shared instance, or the last picture again for a repeat.
  void Draw(double timeMs, const double (&params)[kParamCount], const std::uint32_t* in1,
            const std::uint32_t* in2, std::uint32_t* out);

  std::unique_ptr<Instance> instance_;
  Log log_;
  std::mutex mutex_;
  std::condition_variable turn_;
  OrderState state_;
  std::multiset<double> waiting_;
  bool drawing_ = false;
  bool logged_ = false;
  // The last frame drawn, for a repeat of it: what it was drawn from, and its picture.
  // Used by the drawing frame only.
  std::uint64_t lastKey_ = 0;
  std::vector<std::uint32_t> lastOut_;
};

// The streams of one module in this process, by frame size and the member's rank on
// its thread.
class StreamRegistry {
 public:
  using Factory = std::function<std::unique_ptr<Instance>()>;
  struct Membership {
    std::shared_ptr<OrderedStream> stream;
    std::thread::id thread;
    unsigned width = 0, height = 0;
    int rank = 0;
  };
  // Joins the calling thread's first free rank for frames of that size, making the
  // stream (through `factory`, which may throw) when it is the first member.
  Membership Join(unsigned width, unsigned height, const Factory& factory,
                  const OrderedStream::Log& log);
  // Leaves (from any thread); the last member to leave ends the stream.
  void Leave(Membership& membership);

 private:
  struct Key {
    unsigned width, height;
    int rank;
    auto operator<=>(const Key&) const = default;
  };
  std::mutex mutex_;
  std::map<Key, std::weak_ptr<OrderedStream>> streams_;
  std::set<std::pair<std::thread::id, Key>> ranks_;  // taken, by thread
};

// One frei0r instance MLT made on one of its render threads: a member of the stream it
// joined, keeping the parameter values MLT sets for its own frames, which go with each
// of them through the shared plug-in. Leaves the stream when destroyed.
class StreamMember : public ModuleInstance {
 public:
  // Joins as StreamRegistry::Join does (which may throw).
  StreamMember(StreamRegistry& registry, unsigned width, unsigned height,
               const StreamRegistry::Factory& factory, const OrderedStream::Log& log);
  ~StreamMember() override;
  StreamMember(const StreamMember&) = delete;
  StreamMember& operator=(const StreamMember&) = delete;

  void SetParam(int index, double value) override;
  double GetParam(int index) const override;
  void Update(double timeMs, const std::uint32_t* in1, const std::uint32_t* in2,
              std::uint32_t* out) override;

 private:
  StreamRegistry& registry_;
  StreamRegistry::Membership membership_;
  double params_[kParamCount] = {};
};

}  // namespace lw::frei0r
