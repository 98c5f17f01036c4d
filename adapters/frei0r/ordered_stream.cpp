#include "ordered_stream.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "lw/hosting/scope_exit.h"

namespace lw::frei0r {

namespace {

// Host times this close are one frame time (MLT computes them as position / rate).
constexpr double kSameMs = 0.5;

// What a frame is drawn from, as one number: its time, the parameter values and the
// input pixels (a 64-bit multiply-xor hash; a collision is out of practical reach).
std::uint64_t FrameKey(double timeMs, const double (&params)[kParamCount], const std::uint32_t* in1,
                       const std::uint32_t* in2, std::size_t pixels) {
  std::uint64_t h = 0x9E3779B97F4A7C15u;
  const auto mix = [&h](std::uint64_t v) {
    h ^= v;
    h *= 0xFF51AFD7ED558CCDu;
    h ^= h >> 32;
  };
  mix(static_cast<std::uint64_t>(std::llround(timeMs * 1000)));
  for (double p : params) mix(static_cast<std::uint64_t>(std::llround(p * 1e6)));
  for (const std::uint32_t* in : {in1, in2}) {
    if (in == nullptr) {
      mix(0);
      continue;
    }
    for (std::size_t i = 0; i < pixels; ++i) mix(in[i]);
  }
  return h;
}

}  // namespace

Turn DecideTurn(const OrderState& s, double timeMs, double nextWaitingMs, bool timedOut) {
  if (!s.started) return std::abs(timeMs) < kSameMs || timedOut ? Turn::Go : Turn::Wait;
  if (timeMs <= s.lastMs + kSameMs) {
    // Behind the last drawn frame: a seek back or a repeated frame, or, with several
    // members, a frame that lost the race to later ones.
    const bool late = s.members > 1 && s.stepMs > 0 && timeMs < s.lastMs - kSameMs &&
                      timeMs > s.lastMs - (s.members + 1) * s.stepMs - kSameMs;
    return late ? Turn::GoLate : Turn::Go;
  }
  const double gap = timeMs - s.lastMs;
  if (s.stepMs > 0) {
    if (gap <= 1.5 * s.stepMs) return Turn::Go;
    // The frames between come only from a member that is away, if at all.
    return s.inside >= s.members || timedOut ? Turn::GoAfterGap : Turn::Wait;
  }
  // The second frame, with no step known: it is the next one when no member is away and
  // a frame waits after it no closer than it is to the last (frames are that far apart,
  // so none is missing between), or when nothing earlier has come within the grace.
  if (s.inside >= s.members && !std::isnan(nextWaitingMs) &&
      nextWaitingMs - timeMs >= gap - kSameMs)
    return Turn::Go;
  return timedOut ? Turn::Go : Turn::Wait;
}

OrderedStream::OrderedStream(std::unique_ptr<Instance> instance, Log log)
    : instance_(std::move(instance)), log_(std::move(log)) {}

void OrderedStream::AddMember() {
  std::lock_guard lock(mutex_);
  ++state_.members;
}

int OrderedStream::RemoveMember() {
  std::lock_guard lock(mutex_);
  --state_.members;
  turn_.notify_all();  // a gap may no longer be worth waiting for
  return state_.members;
}

void OrderedStream::Update(double timeMs, const double (&params)[kParamCount],
                           const std::uint32_t* in1, const std::uint32_t* in2, std::uint32_t* out) {
  const auto [turn, before] = AwaitTurn(timeMs);
  SayOnce(turn, timeMs);
  // Whatever the frame does (it may throw), the stream moves on.
  const hosting::ScopeExit done(
      [&, turn = turn, before = before] { Finish(before, timeMs, turn); });
  Draw(timeMs, params, in1, in2, out);
}

std::pair<Turn, OrderState> OrderedStream::AwaitTurn(double timeMs) {
  using Clock = std::chrono::steady_clock;
  std::unique_lock lock(mutex_);
  const Clock::time_point arrived = Clock::now();
  const auto self = waiting_.insert(timeMs);
  ++state_.inside;
  turn_.notify_all();  // an earlier frame, or evidence of the step, for those waiting
  Turn turn = Turn::Wait;
  for (;;) {
    if (drawing_ || self != waiting_.begin()) {
      turn_.wait(lock);
      continue;
    }
    const Clock::time_point deadline =
        arrived + (state_.started && state_.stepMs > 0 ? kGapGrace : kStartGrace);
    const auto after = std::next(self);
    turn = DecideTurn(state_, timeMs,
                      after == waiting_.end() ? std::numeric_limits<double>::quiet_NaN() : *after,
                      Clock::now() >= deadline);
    if (turn != Turn::Wait) break;
    turn_.wait_until(lock, deadline);
  }
  waiting_.erase(self);
  drawing_ = true;
  return {turn, state_};
}

void OrderedStream::SayOnce(Turn turn, double timeMs) {
  if (turn != Turn::GoAfterGap && turn != Turn::GoLate) return;
  {
    std::lock_guard lock(mutex_);
    if (logged_) return;
    logged_ = true;
  }
  log_(turn == Turn::GoLate
           ? "frames reached the effect out of order (a render thread fell behind by more "
             "than it waited for); its picture may differ from one thread's: render with one "
             "thread (real_time=-1) for the exact picture"
           : "the frames before " + std::to_string(std::lround(timeMs)) +
                 " ms never came (a preview that drops frames, or a seek); the effect carries "
                 "on from the frames it gets: render without dropping frames (real_time=-1 "
                 "or below) for the exact picture");
}

void OrderedStream::Finish(const OrderState& before, double timeMs, Turn turn) {
  std::lock_guard lock(mutex_);
  if (before.started && timeMs > before.lastMs + kSameMs) {
    const double step = timeMs - before.lastMs;
    state_.stepMs = state_.stepMs > 0 ? std::min(state_.stepMs, step) : step;
  }
  // A late frame leaves the stream where it was; a seek back moves it there.
  if (turn != Turn::GoLate) state_.lastMs = timeMs;
  state_.started = true;
  --state_.inside;
  drawing_ = false;
  turn_.notify_all();
}

void OrderedStream::Draw(double timeMs, const double (&params)[kParamCount],
                         const std::uint32_t* in1, const std::uint32_t* in2, std::uint32_t* out) {
  const std::size_t pixels = std::size_t(instance_->width()) * instance_->height();
  const std::uint64_t key = FrameKey(timeMs, params, in1, in2, pixels);
  if (out != nullptr && !lastOut_.empty() && key == lastKey_) {
    std::copy(lastOut_.begin(), lastOut_.end(), out);  // a repeat of the last frame
    return;
  }
  for (int i = 0; i < kParamCount; ++i) instance_->SetParam(i, params[i]);
  instance_->Update(timeMs, in1, in2, out);
  if (out == nullptr) return;
  lastKey_ = key;
  lastOut_.assign(out, out + pixels);
}

StreamRegistry::Membership StreamRegistry::Join(unsigned width, unsigned height,
                                                const Factory& factory,
                                                const OrderedStream::Log& log) {
  std::lock_guard lock(mutex_);
  const std::thread::id self = std::this_thread::get_id();
  Key key{width, height, 0};
  while (ranks_.count({self, key}) != 0) ++key.rank;
  std::shared_ptr<OrderedStream> stream = streams_[key].lock();
  if (!stream) {
    try {
      stream = std::make_shared<OrderedStream>(factory(), log);
    } catch (...) {
      streams_.erase(key);
      throw;
    }
    streams_[key] = stream;
  }
  ranks_.insert({self, key});
  stream->AddMember();
  return {stream, self, width, height, key.rank};
}

void StreamRegistry::Leave(Membership& membership) {
  std::shared_ptr<OrderedStream> last;
  {
    std::lock_guard lock(mutex_);
    const Key key{membership.width, membership.height, membership.rank};
    ranks_.erase({membership.thread, key});
    const auto it = streams_.find(key);
    if (membership.stream->RemoveMember() == 0 && it != streams_.end() &&
        it->second.lock() == membership.stream)
      streams_.erase(it);
    last = std::move(membership.stream);
  }
  // The last member's leaving releases the plug-in here, outside the registry's lock.
}

StreamMember::StreamMember(StreamRegistry& registry, unsigned width, unsigned height,
                           const StreamRegistry::Factory& factory, const OrderedStream::Log& log)
    : registry_(registry), membership_(registry.Join(width, height, factory, log)) {}

StreamMember::~StreamMember() {
  registry_.Leave(membership_);
}

void StreamMember::SetParam(int index, double value) {
  if (index >= 0 && index < kParamCount) params_[index] = value;
}

double StreamMember::GetParam(int index) const {
  return index >= 0 && index < kParamCount ? params_[index] : 0;
}

void StreamMember::Update(double timeMs, const std::uint32_t* in1, const std::uint32_t* in2,
                          std::uint32_t* out) {
  membership_.stream->Update(timeMs, params_, in1, in2, out);
}

}  // namespace lw::frei0r
