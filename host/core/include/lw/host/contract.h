// What every host of the plug-ins shares, written once: the scan codes of the two keys
// every effect answers to and the clock rule of an offline render. Plain C++ with no
// platform header, so that the Windows test host (host/windows/lwhost.cpp), which stands
// on the real Windows APIs, includes it too.
#pragma once
#include <cmath>
#include <cstdint>
#include <string>

namespace lw::host {

inline constexpr std::uint32_t kUpKey = 200;    // the up arrow's scan code
inline constexpr std::uint32_t kDownKey = 208;  // the down arrow's

// "up", "down", or "key N".
inline std::string KeyLabel(std::uint32_t code) {
  return code == kUpKey ? "up" : code == kDownKey ? "down" : "key " + std::to_string(code);
}

// The virtual clock's start (t0); not 0, which the plug-ins take as "no reading yet".
inline constexpr std::uint32_t kVirtualClockStart = 1000;

// Time of frame i at `fps` frames a second on the virtual clock: t0 + round(i * 1000 /
// fps), wrapping at 2^32 as the millisecond clock does. Frame i's play notifications and
// keys come at FrameTime(i), and it is drawn at FrameTime(i + 1): the clock rule of
// fxhost render, which the live hosts' FrameClock follows to the millisecond.
inline std::uint32_t FrameTime(std::int64_t frame, double fps,
                               std::uint32_t start = kVirtualClockStart) {
  return start +
         static_cast<std::uint32_t>(std::llround(static_cast<double>(frame) * 1000.0 / fps));
}

}  // namespace lw::host
