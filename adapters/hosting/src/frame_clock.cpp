#include "lw/hosting/frame_clock.h"

#include <algorithm>
#include <cmath>

namespace lw::hosting {

namespace {

constexpr std::uint64_t kClockStart = FrameClock::kStartMs;  // as fxhost render's virtual clock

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
  // fxhost render's own arithmetic for the rate it is given, so that the times agree to
  // the millisecond.
  const double fps = static_cast<double>(numerator_) / denominator_;
  const auto ms = [&](std::uint64_t n) {
    return static_cast<std::uint64_t>(std::llround(n * 1000.0 / fps));
  };
  return {At(ms(k)), At(ms(k + 1))};
}

FrameClock::Times FrameClock::Next(double hostMs) {
  const bool first = !started_;
  if (!std::isfinite(hostMs))
    hostMs =
        first ? 0 : lastHost_ + (numerator_ != 0 ? 1000.0 * denominator_ / numerator_ : frameMs_);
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
