// Turns its input bytes into a sequence of calls on the hosting layer the adapters share
// (lw::hosting::HostedPlugin, FrameClock), as a careless host would make them: instances
// of any plug-in created and destroyed in any order (two at a time at most), key, play
// and stop events queued in any number, the pixel format switched, frames at odd times
// (backwards, standing still, NaN, infinite, hours apart), of changing and impossible
// sizes, with padded rows, missing inputs or outputs, and failures injected into the
// platform under them. Nothing may crash; a frame of an impossible size is refused with
// an exception; no byte outside a frame's rows is written; after the last instance is
// destroyed no surface is alive.
//
// Every call into the layer is counted; at exit the fuzzer prints
// "N entry-point calls in S s (R calls/s)".
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "harness.h"
#include "lw/host/plugin_library.h"
#include "lw/hosting/frame_clock.h"
#include "lw/hosting/hosted_plugin.h"
#include "lw/platform.h"

namespace {

using lw::hosting::FrameClock;
using lw::hosting::HostedPlugin;

using lw::fuzz::Bytes;
using lw::fuzz::gCalls;
using lw::fuzz::gStart;
using lw::fuzz::ReportCalls;

std::vector<std::string>& Plugins() {
  static std::vector<std::string> plugins;
  return plugins;
}

// Private copies of the plug-ins, one per plug-in and instance slot, loaded when first
// needed and never unloaded: libFuzzer keeps reading the coverage counters of every
// instrumented module it has seen, so a copy unloaded after its instance would leave it
// reading freed memory. An instance created again on a copy finds the plug-in's globals
// as its last ReleaseDll left them, as a host's second CeateDll does.
std::shared_ptr<lw::host::PluginLibrary> Copy(std::size_t plugin, int slot) {
  static std::vector<std::shared_ptr<lw::host::PluginLibrary>> copies;
  copies.resize(Plugins().size() * 2);
  auto& copy = copies[plugin * 2 + slot];
  if (!copy)
    copy = std::make_shared<lw::host::PluginLibrary>(
        lw::host::PluginLibrary::PrivateCopy(lw::test::PluginPath(Plugins()[plugin])));
  return copy;
}

// One execution hands at most this many pixels to the layer, and creates at most this
// many instances (each loads a private copy of its plug-in).
constexpr std::uint64_t kExecutionPixelBudget = std::uint64_t{1} << 23;
constexpr int kExecutionCreations = 4;
constexpr std::uint8_t kGuard = 0xA5;

struct Size {
  int width, height;
};

// Mostly the 320x240 of the host the plug-ins were made for, often odd sizes, sometimes
// impossible ones.
Size FrameSize(Bytes& in) {
  const std::uint8_t b = in.U8();
  if (b < 0x70) return {320, 240};
  if (b < 0xA0) return {1 + in.U8() % 64, 1 + in.U8() % 64};
  if (b < 0xC0) return {in.U16() % 1025, in.U16() % 769};
  if (b < 0xE0) return {640, 480};
  if (b < 0xF0) return {-static_cast<int>(in.U8()), in.U8()};
  return {static_cast<int>(in.U16()) * 8, static_cast<int>(in.U16()) % 5};  // up to 524280 wide
}

// A host time in milliseconds: steady steps mostly, and everything else.
double HostTime(Bytes& in, double last) {
  const std::uint8_t b = in.U8();
  if (b < 0xA0) return last + 1 + b % 60;
  if (b < 0xB0) return last;
  if (b < 0xC0) return last - in.U16();
  if (b < 0xC8) return std::numeric_limits<double>::quiet_NaN();
  if (b < 0xD0)
    return b & 1 ? std::numeric_limits<double>::infinity()
                 : -std::numeric_limits<double>::infinity();
  if (b < 0xE0) return last + 3600000.0 * (1 + b % 4);
  double d;
  const std::uint64_t bits = std::uint64_t{in.U32()} << 32 | in.U32();
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// Rows of RGBA with `pad` bytes after each, and guard bytes before and after.
struct Rows {
  std::vector<std::uint8_t> bytes;
  std::ptrdiff_t stride = 0;
  static constexpr std::size_t kLead = 64;
  Rows(Size s, int pad, std::uint8_t seed) {
    stride = std::ptrdiff_t(s.width) * 4 + pad;
    bytes.assign(kLead + std::size_t(stride) * s.height + kLead, kGuard);
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width * 4; ++x)
        bytes[kLead + std::size_t(y) * stride + x] =
            static_cast<std::uint8_t>(seed + x * 7 + y * 13);
  }
  std::uint8_t* first() { return bytes.data() + kLead; }
  // No byte outside the rows' pixels changed.
  bool GuardsIntact(Size s) const {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (i >= kLead && i < kLead + std::size_t(stride) * s.height) {
        const std::size_t inRow = (i - kLead) % std::size_t(stride);
        if (inRow < std::size_t(s.width) * 4) continue;
      }
      if (bytes[i] != kGuard) return false;
    }
    return true;
  }
};

struct Instance {
  std::unique_ptr<HostedPlugin> plugin;
  FrameClock clock;
  double lastTime = 0;
};

class Session {
 public:
  explicit Session(Bytes& in) : in_(in) {}

  void Run() {
    while (!in_.empty()) Step();
    for (Instance& i : slots_) Destroy(i);
  }

 private:
  void Step() {
    const std::uint8_t op = in_.U8();
    Instance& slot = slots_[op >> 7];
    switch (op & 0x0F) {
      case 0:
        Create(slot, op >> 7);
        break;
      case 1:
        Destroy(slot);
        break;
      case 2:
        if (slot.plugin) {
          ++gCalls;
          slot.plugin->QueuePlay(in_.U8() % 8);
        }
        break;
      case 3:
        if (slot.plugin) {
          ++gCalls;
          slot.plugin->QueueStop(in_.U8() % 8);
        }
        break;
      case 4: {
        const std::uint32_t code = in_.U8() & 1 ? (in_.U8() & 1 ? 200 : 208) : in_.U32();
        const int count = in_.U8() == 0xFF ? 5000 : 1 + in_.U8() % 4;
        if (slot.plugin) {
          ++gCalls;
          slot.plugin->QueueKey(code, count);
        }
        break;
      }
      case 5:
        if (slot.plugin) {
          ++gCalls;
          slot.plugin->SetRgb555(in_.U8() & 1);
        }
        break;
      case 6:
        if (slot.plugin) {
          ++gCalls;
          slot.clock.Resume();
        }
        break;
      case 7:
        InjectFault();
        break;
      case 8:
      case 9:
      case 10:
        Frames(slot, 1 + in_.U8() % 8);
        break;
      default:
        Frames(slot, 1);
        break;
    }
  }

  void Create(Instance& slot, int slotIndex) {
    if (creations_ >= kExecutionCreations || Plugins().empty()) return;
    ++creations_;
    const std::size_t plugin = in_.U8() % Plugins().size();
    const Size size = FrameSize(in_);
    Destroy(slot);
    ++gCalls;
    try {
      slot.plugin = std::make_unique<HostedPlugin>(Copy(plugin, slotIndex), size.width, size.height,
                                                   [](const std::string&) {});
      const std::uint8_t kind = in_.U8();
      slot.clock = kind & 1 ? FrameClock(kind >> 1, 1 + in_.U8() % 4) : FrameClock();
      slot.lastTime = 0;
    } catch (const std::runtime_error&) {
      // An impossible size, or the platform failing under an injected fault.
    }
  }

  void Destroy(Instance& slot) {
    if (!slot.plugin) return;
    ++gCalls;
    slot.plugin.reset();
  }

  void InjectFault() {
    static constexpr lw::Fault kinds[] = {lw::Fault::Lock,         lw::Fault::CreateSurface,
                                          lw::Fault::RegistryRead, lw::Fault::CreateContext,
                                          lw::Fault::MemoryDC,     lw::Fault::DibSection};
    const std::uint8_t b = in_.U8();
    if (b == 0xFF) {
      lw::ClearFaults();
      return;
    }
    lw::InjectFault(kinds[b % std::size(kinds)], 1 + in_.U8() % 3, in_.U8() % 4);
  }

  void Frames(Instance& slot, int count) {
    if (!slot.plugin) return;
    const std::uint8_t shape = in_.U8();
    Size size = {slot.plugin->width(), slot.plugin->height()};
    if (shape & 1) size = FrameSize(in_);
    const bool valid = size.width >= 1 && size.height >= 1 &&
                       size.width <= lw::hosting::kLargestSide &&
                       size.height <= lw::hosting::kLargestSide;
    const int pad = shape & 2 ? 4 * (in_.U8() % 9) + (shape & 4 ? 3 : 0) : 0;
    const bool noInput1 = (shape & 0x18) == 0x18, noInput2 = shape & 0x20,
               noOutput = (shape & 0xC0) == 0xC0;
    // Rows are allocated only for sizes that fit the budget; impossible ones get a
    // token buffer, since the layer must refuse them before touching a byte.
    const std::uint64_t pixels = valid ? std::uint64_t(size.width) * size.height : 1;
    if (pixels * count * 3 > pixelsLeft_) return;
    pixelsLeft_ -= pixels * count * 3;
    const Size rows = valid ? size : Size{1, 1};
    Rows in1(rows, pad, in_.U8()), in2(rows, pad, in_.U8()), out(rows, pad, 0);
    for (int k = 0; k < count; ++k) {
      const double time = HostTime(in_, slot.lastTime);
      if (std::isfinite(time)) slot.lastTime = time;
      const FrameClock::Times times = slot.clock.Next(time);
      ++gCalls;
      try {
        slot.plugin->Frame(
            times, size.width, size.height,
            noInput1 ? lw::hosting::RgbaIn{} : lw::hosting::RgbaIn{in1.first(), in1.stride},
            noInput2 ? lw::hosting::RgbaIn{} : lw::hosting::RgbaIn{in2.first(), in2.stride},
            noOutput ? lw::hosting::RgbaOut{} : lw::hosting::RgbaOut{out.first(), out.stride});
        if (!valid && !noOutput) {
          std::fprintf(stderr, "a %dx%d frame was not refused\n", size.width, size.height);
          std::abort();
        }
      } catch (const std::runtime_error&) {
        // Refused (an impossible size) or a surface that could not be locked.
      }
      if (!out.GuardsIntact(rows) || !in1.GuardsIntact(rows) || !in2.GuardsIntact(rows)) {
        std::fprintf(stderr, "bytes outside a %dx%d frame (pad %d) were written\n", size.width,
                     size.height, pad);
        std::abort();
      }
    }
  }

  Bytes& in_;
  Instance slots_[2];
  int creations_ = 0;
  std::uint64_t pixelsLeft_ = kExecutionPixelBudget;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gStart = std::chrono::steady_clock::now();
  std::atexit(ReportCalls);
  Plugins() = lw::test::BuiltPlugins();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  lw::ClearFaults();
  Session(in).Run();
  lw::ClearFaults();
  if (lw::LiveSurfaceCount() != 0) {
    std::fprintf(stderr, "surfaces leaked: %zu alive after every instance was destroyed\n",
                 lw::LiveSurfaceCount());
    std::abort();
  }
  lw::RegReset();
  return 0;
}
