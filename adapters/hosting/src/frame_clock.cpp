#include "lw/hosting/frame_clock.h"

#include <algorithm>
#include <cmath>

#include "lw/host/plugin_session.h"

namespace lw::hosting {

namespace {

static_assert(FrameClock::kStartMs == host::kVirtualClockStart);
constexpr std::uint64_t kClockStart = FrameClock::kStartMs;

// A step of the stream, as opposed to a seek, a repeat or a long pause.
bool Steady(double step) {
  return std::isfinite(step) && step > 0 && step <= FrameClock::kLongestStepMs;
}

DWORD At(std::uint64_t ms) {
  return static_cast<DWORD>(kClockStart + ms);
}  // wraps like the real counter

}  // namespace

FrameClock::FrameClock(std::uint32_t numerator, std::uint32_t denominator) {
  if (numerator > 0 && denominator > 0) {
    numerator_ = numerator;
    denominator_ = denominator;
  }
}

FrameClock::Times FrameClock::FromVideoMs(double video) const {
  return {At(static_cast<std::uint64_t>(std::llround(video))),
          At(static_cast<std::uint64_t>(std::llround(video + frameMs_)))};
}

FrameClock::Times FrameClock::FromFrameIndex(std::uint64_t k) const {
  const double fps = static_cast<double>(numerator_) / denominator_;
  const auto frame = static_cast<std::int64_t>(k);
  return {host::FrameTime(frame, fps, kStartMs), host::FrameTime(frame + 1, fps, kStartMs)};
}

bool FrameClock::StartsOver(double hostMs) const {
  constexpr double kSameMs = 0.5;  // host times this close are one frame time
  return started_ && std::abs(hostMs - firstHost_) < kSameMs && hostMs < lastHost_ - kSameMs;
}

FrameClock::Times FrameClock::Next(double hostMs) {
  const bool first = !started_;
  if (!std::isfinite(hostMs))
    hostMs =
        first ? 0 : lastHost_ + (numerator_ != 0 ? 1000.0 * denominator_ / numerator_ : frameMs_);
  if (first) firstHost_ = hostMs;
  const double step = hostMs - lastHost_;
  const bool steady = !first && !resume_ && Steady(step);
  started_ = true;
  resume_ = false;
  if (numerator_ != 0) {
    if (!first) {
      const double frameMs = 1000.0 * denominator_ / numerator_;
      frame_ += steady ? std::max<std::uint64_t>(1, std::llround(step / frameMs)) : 1;
    }
    lastHost_ = hostMs;
    return FromFrameIndex(frame_);
  }
  if (first) {
    baseHost_ = hostMs;
  } else if (steady) {
    frameMs_ = step;
  } else {
    // Not a step of the stream: carry on one frame further from here.
    baseVideo_ += lastHost_ - baseHost_ + frameMs_;
    baseHost_ = hostMs;
  }
  lastHost_ = hostMs;
  return FromVideoMs(baseVideo_ + (hostMs - baseHost_));
}

}  // namespace lw::hosting
