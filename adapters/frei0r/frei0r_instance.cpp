/*
 * Wraps a hosted plug-in as one frei0r instance. The two boolean parameters go straight to the
 * plug-in, and the three counted ones go to EventCounters. Each Update moves the clock only for
 * drawn frames. On a stream restart it swaps in a freshly loaded plug-in that keeps both settings.
 * Due events are taken just before the frame reaches the plug-in.
 */
#include "frei0r_instance.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace lw::frei0r {

const ParamInfo kParams[kParamCount] = {
    {"up", false, "Up arrow presses so far, one hundredth each"},
    {"down", false, "Down arrow presses so far, one hundredth each"},
    {"play", false, "Play notifications so far, one hundredth each"},
    {"rgb555", true, "Host surfaces in RGB555 instead of RGB565 (with sixteen_bit)"},
    {"sixteen_bit", true, "16-bit colour: host surfaces of 16 bits a pixel, as the original host's"},
};

void EventCounter::Set(double value) {
  if (std::isnan(value)) return;
  value_ = std::clamp(value, 0.0, 1.0);
}

int EventCounter::TakeDue() {
  // With 0.37 set after 30 delivered, count is 37 and 7 are due. A later fall to 0.2 records 20
  // and returns 0.
  const long count = std::lround(value_ * 100);
  const long due = count - delivered_;
  delivered_ = count;
  return due > 0 ? static_cast<int>(due) : 0;
}

namespace {

// Checks the size pair before either side is stored, so a rejected size throws before the plug-in
// is loaded.
int CheckedSide(unsigned width, unsigned height, unsigned side) {
  hosting::CheckFrameSize(width, height);
  return static_cast<int>(side);
}

}  // namespace

Instance::Instance(const std::filesystem::path& pluginFile, unsigned width, unsigned height)
    : pluginFile_(pluginFile),
      width_(CheckedSide(width, height, width)),
      height_(CheckedSide(width, height, height)),
      plugin_(Load()) {}

std::unique_ptr<hosting::HostedPlugin> Instance::Load() const {
  return std::make_unique<hosting::HostedPlugin>(pluginFile_, width_, height_);
}

void Instance::SetParam(int index, double value) {
  if (index < 0 || index >= kParamCount) return;
  // Booleans switch at 0.5, and NaN leaves them as they were.
  if (index == kParamRgb555) {
    if (!std::isnan(value)) plugin_->SetRgb555(value >= 0.5);
    return;
  }
  if (index == kParamSixteenBit) {
    if (!std::isnan(value)) plugin_->SetSixteenBit(value >= 0.5);
    return;
  }
  counters_[index].Set(value);
}

double Instance::GetParam(int index) const {
  if (index < 0 || index >= kParamCount) return 0;
  if (index == kParamRgb555) return plugin_->rgb555() ? 1.0 : 0.0;
  if (index == kParamSixteenBit) return plugin_->sixteenBit() ? 1.0 : 0.0;
  return counters_[index].value();
}

void Instance::Update(double timeMs, const std::uint32_t* in1, const std::uint32_t* in2,
                      std::uint32_t* out) {
  if (out == nullptr) return;
  const std::ptrdiff_t stride = std::ptrdiff_t(width_) * 4;
  const auto rows = [&](const std::uint32_t* frame) {
    return hosting::RgbaIn{reinterpret_cast<const std::uint8_t*>(frame), stride};
  };
  // The clock moves only for frames the plug-in draws, as before a composition has
  // both its inputs.
  const bool drawn = in1 != nullptr && (in2 != nullptr || !plugin_->IsComposition());
  // A restart keeps rgb555 and sixteen_bit but rewinds the counters, so their whole values are due
  // again.
  if (drawn && clock_.StartsOver(timeMs)) {
    auto fresh = Load();
    fresh->SetRgb555(plugin_->rgb555());
    fresh->SetSixteenBit(plugin_->sixteenBit());
    plugin_ = std::move(fresh);
    clock_ = hosting::FrameClock();
    for (EventCounter& counter : counters_) counter.Rewind();
  }
  const hosting::FrameClock::Times times =
      drawn ? clock_.Next(timeMs) : hosting::FrameClock::Times{};
  // The parameters' events go to the plug-in with this frame, on this thread.
  hosting::DueEvents due;
  // A refused plug-in leaves the counts untaken, so they stay due.
  if (drawn && !plugin_->refused())
    due = {counters_[kParamPlay].TakeDue(), counters_[kParamUp].TakeDue(),
           counters_[kParamDown].TakeDue()};
  plugin_->Frame(times, width_, height_, rows(in1), rows(in2),
                 {reinterpret_cast<std::uint8_t*>(out), stride}, due);
}

}  // namespace lw::frei0r
