// Turns its input bytes into a long sequence of calls on one plug-in of one family
// (LW_FUZZ_FAMILY: the build makes one fuzzer per family, so the cheap pixel calls are
// not slowed down by GL contexts and the GL ones get the whole run): the identification
// calls, CheckDll, CeateDll / ReleaseDll in any order, keys of any code, play / pause /
// stop, runs of frames on surfaces of any size and either layout, injected failures,
// clock jumps and registry changes. Nothing may crash; every surface a plug-in creates
// must be gone after its ReleaseDll; a frame call the plug-in must ignore returns 0 and
// leaves the host's pixels as they were.
//
// Every entry-point call is counted; at exit the fuzzer prints
// "N entry-point calls in S s (R calls/s)".
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_input.h"
#include "harness.h"
#include "lw/platform.h"
#include "lw/plugin/host_objects.h"
#include "lw/plugin/identity.h"

namespace {

using lw::host::EntryPoints;
using lw::host::PluginLibrary;
using lw::plugin::Family;

constexpr Family kFamily = Family::LW_FUZZ_FAMILY;

using lw::fuzz::Bytes;
using lw::fuzz::gCalls;
using lw::fuzz::gStart;
using lw::fuzz::ReportCalls;

// --- Counting the calls ---

// The plug-in's entry points, each call counted: call(&EntryPoints::CheckDll).
class CountedCalls {
 public:
  explicit CountedCalls(const EntryPoints& calls) : calls_(calls) {}
  template <typename Fn, typename... Args>
  std::int32_t operator()(Fn EntryPoints::*entryPoint, Args... args) const {
    ++gCalls;
    return (calls_.*entryPoint)(args...);
  }

 private:
  const EntryPoints& calls_;
};

// --- The plug-ins of this fuzzer's family ---

struct Target {
  std::unique_ptr<PluginLibrary> library;
  bool composition = false;
  // GL plug-ins and those building their output in a WorkSurface have nothing to draw
  // before a successful CeateDll: their frames must then touch nothing.
  bool framesNeedCeateDll = false;
};

std::vector<Target>& Targets() {
  static std::vector<Target> targets;
  return targets;
}

// --- Host surfaces ---

struct Size {
  std::uint32_t width, height;
};

// Sizes hosts use, and their near misses.
constexpr Size kHostSizes[] = {{160, 120}, {640, 480}, {352, 288}, {321, 240},
                               {320, 239}, {1, 240},   {320, 1},   {720, 576}};

// Mostly the host size of 320 by 240, often other host sizes or tiny and empty ones,
// and one in 256 up to 4096 pixels a side.
Size FrameSize(Bytes& in) {
  const std::uint8_t b = in.U8();
  if (b < 0x90) return {320, 240};
  if (b < 0xB0) return kHostSizes[b % std::size(kHostSizes)];
  if (b < 0xFF) return {in.U8() % 48u, in.U8() % 48u};
  return {in.U16() % 4097u, in.U16() % 4097u};
}

// A host surface, kept from one frame to the next as hosts keep theirs. Its pixels stay
// reachable through `pixels_` after the one Lock when it is made, so the fuzzer fills
// and checks them without further Locks, which would use up faults injected for the
// plug-in.
class HostFrame {
 public:
  HostFrame(lw::DirectDraw* dd, Size size, std::int32_t pitch) : size_(size), pitch_(pitch) {
    if (lw::CreateHostSurface(dd, size.width, size.height, pitch, &surface_) != lw::DD_OK) {
      surface_ = nullptr;
      return;
    }
    lw::DDSURFACEDESC desc{};
    desc.dwSize = lw::kSurfaceDescSize;
    if (lw::Lock(surface_, nullptr, &desc, 0, nullptr) != lw::DD_OK) return;
    pixels_ = static_cast<std::uint8_t*>(desc.lpSurface);
    bytes_ = std::size_t{desc.dwHeight} * static_cast<std::size_t>(desc.lPitch);
    lw::Unlock(surface_, nullptr);
  }
  ~HostFrame() {
    if (surface_ != nullptr) lw::Release(surface_);
  }
  HostFrame(const HostFrame&) = delete;
  HostFrame& operator=(const HostFrame&) = delete;

  lw::Surface* get() const { return surface_; }
  bool Fits(Size size, std::int32_t pitch) const {
    return size.width == size_.width && size.height == size_.height && pitch == pitch_;
  }
  std::size_t pixelCount() const { return std::size_t{size_.width} * size_.height; }
  bool hasPixels() const { return pixels_ != nullptr; }

  // A short repeating ramp, copied onto itself in doubling steps: cheap to write even
  // on the largest surfaces.
  void Fill(std::uint16_t seed) {
    if (pixels_ == nullptr || bytes_ == 0) return;
    const std::size_t ramp = std::min<std::size_t>(64, bytes_);
    for (std::size_t i = 0; i < ramp; ++i) pixels_[i] = static_cast<std::uint8_t>(seed + i * 31);
    for (std::size_t done = ramp; done < bytes_; done *= 2)
      std::memcpy(pixels_ + done, pixels_, std::min(done, bytes_ - done));
  }
  // Keeps a copy of the pixels in `copy`; Unchanged compares with it. Without pixels
  // (the surface was made while a Lock failure was injected) there is nothing to compare.
  void Remember(std::vector<std::uint8_t>& copy) const {
    if (pixels_ != nullptr) copy.assign(pixels_, pixels_ + bytes_);
  }
  bool Unchanged(const std::vector<std::uint8_t>& copy) const {
    return pixels_ == nullptr || bytes_ == 0 || std::memcmp(pixels_, copy.data(), bytes_) == 0;
  }

 private:
  lw::Surface* surface_ = nullptr;
  Size size_;
  std::int32_t pitch_;
  std::uint8_t* pixels_ = nullptr;
  std::size_t bytes_ = 0;
};

// What the host publishes, made once for each display mode: its DirectDraw object and
// the surfaces it hands to the plug-ins, kept across executions (a fresh surface of
// the largest sizes costs more than the frame drawn on it): the least recently used
// make way for a new one.
class Host {
 public:
  explicit Host(lw::DisplayMode mode) : environment_(mode) {}

  // Registry as a fresh host leaves it.
  void Publish() {
    lw::RegReset();
    environment_.Publish();
  }
  lw::DirectDraw* directDraw() const { return environment_.directDraw(); }

  // A surface for one role (0: first, 1: second) of the given size and pitch, filled
  // from `seed`; null when creation failed.
  HostFrame* Frame(int role, Size size, std::int32_t pitch, std::uint16_t seed) {
    auto& kept = kept_[role];
    auto it = std::find_if(kept.begin(), kept.end(), [&](const auto& f) { return f->Fits(size, pitch); });
    HostFrame* frame = nullptr;
    if (it != kept.end()) {
      std::rotate(kept.begin(), it, it + 1);  // the most recently used first
      frame = kept.front().get();
    } else {
      auto made = std::make_unique<HostFrame>(directDraw(), size, pitch);
      if (made->get() == nullptr) return nullptr;
      frame = made.get();
      if (made->hasPixels()) {
        std::size_t pixels = made->pixelCount();
        for (const auto& f : kept) pixels += f->pixelCount();
        while (!kept.empty() && (kept.size() >= kKeptPerRole || pixels > kKeptPixels)) {
          pixels -= kept.back()->pixelCount();
          kept.pop_back();
        }
        kept.insert(kept.begin(), std::move(made));
      } else {
        oneUse_.push_back(std::move(made));
      }
    }
    frame->Fill(seed);
    return frame;
  }
  // Where a frame call that must do nothing keeps the pixels it is checked against.
  std::vector<std::uint8_t>& copy(int role) { return copies_[role]; }
  // Releases the surfaces made for one use.
  void DropOneUse() { oneUse_.clear(); }
  // Surfaces of the host alive between executions.
  std::size_t keptCount() const { return kept_[0].size() + kept_[1].size(); }

 private:
  static constexpr std::size_t kKeptPixels = std::size_t{1} << 25;  // twice the largest
  static constexpr std::size_t kKeptPerRole = 32;
  lw::host::HostEnvironment environment_;
  std::vector<std::unique_ptr<HostFrame>> kept_[2];
  std::vector<std::unique_ptr<HostFrame>> oneUse_;
  std::vector<std::uint8_t> copies_[2];
};

Host& HostFor(lw::DisplayMode mode) {
  // Never destroyed: the plug-ins are unloaded at exit in no particular order.
  static Host* const hosts[2] = {new Host(lw::DisplayMode::Rgb565), new Host(lw::DisplayMode::Rgb555)};
  return *hosts[mode == lw::DisplayMode::Rgb555 ? 1 : 0];
}

// Pixels a run of frames may process: longer runs on smaller surfaces. And pixels one
// execution may hand to the plug-in in all (one frame of the largest size fits): the
// frames beyond are left out, so that no input costs much more than the others.
constexpr std::uint64_t kRunPixelBudget = 64ull * 320 * 240;
constexpr std::uint64_t kExecutionPixelBudget = 1ull << 25;

std::uint64_t PixelsOf(Size a, Size b) {
  return std::max<std::uint64_t>(1, std::max(std::uint64_t{a.width} * a.height,
                                             std::uint64_t{b.width} * b.height));
}

std::uint32_t KeyCode(Bytes& in) {
  const std::uint8_t b = in.U8();
  if (b & 1) return 200;  // up
  if (b & 2) return 208;  // down
  return in.U32();
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// One execution: a freshly published host, then the input's calls, then ReleaseDll.
class Life {
 public:
  Life(Target& target, Bytes& in, Host& host)
      : target_(target), call_(target.library->calls()), in_(in), host_(host) {}

  void Run() {
    while (!in_.empty()) Step();
    lw::ClearFaults();
    call_(&EntryPoints::ReleaseDll);
  }

 private:
  enum class FrameCall { Effect, Composition };

  // One operation. Most byte values start a run of frames, so that a random input
  // spends its calls mostly as a host does, and a GL context (CeateDll) is a rarer,
  // dearer step among many cheap ones.
  void Step() {
    switch (in_.U8() % 32) {
      case 0: Identify(); break;
      case 1: call_(&EntryPoints::CheckDll); break;
      case 2:
        // A refused CeateDll leaves an idle plug-in idle; after a successful one it may
        // keep the previous instance, so only ReleaseDll makes it idle again.
        if (call_(&EntryPoints::CeateDll, in_.U32(), in_.U32()) == 1) idle_ = false;
        break;
      case 3:
        call_(&EntryPoints::ReleaseDll);
        idle_ = true;
        break;
      case 4: call_(&EntryPoints::OnKeyTrigered, KeyCode(in_)); break;
      case 5: call_(&EntryPoints::StreamOutPlay); break;
      case 6:
        in_.U8() & 1 ? call_(&EntryPoints::StreamOutPause) : call_(&EntryPoints::StreamOutStop);
        break;
      case 7: OneFrame(); break;
      case 8:
        lw::InjectFault(static_cast<lw::Fault>(in_.U8() % static_cast<int>(lw::Fault::Count)),
                        in_.U8() % 4, in_.U8() % 3);
        break;
      case 9: Clock(); break;
      case 10: Registry(); break;
      case 11:
        call_(&EntryPoints::EffectOut, nullptr);
        call_(&EntryPoints::CompositionOut, nullptr, nullptr);
        break;
      default: FrameRun(); break;  // what hosts mostly do
    }
  }

  void Identify() {
    const char* name = nullptr;
    std::uint32_t nameSize = 0;
    call_(&EntryPoints::GetPluginName, &name, &nameSize);
    call_(&EntryPoints::GetPluginName, nullptr, nullptr);
    call_(&EntryPoints::GetPluginType);
    call_(&EntryPoints::GetPluginVersion);
    call_(&EntryPoints::GetCapabilitySurfaceSize);
    call_(&EntryPoints::GenerateOut);
    call_(&EntryPoints::OnForcus, in_.U32());
    call_(&EntryPoints::OnUnforcus, in_.U32());
    call_(&EntryPoints::OnKeyUntrigered, in_.U32());
  }

  std::int32_t Pitch(Size size) {
    return (in_.U8() & 3) == 0 ? static_cast<std::int32_t>(size.width * 2 + 2 * (in_.U8() % 8)) : 0;
  }

  // Calls a frame entry point; one the plug-in must ignore is checked to return 0 and
  // to leave both surfaces' pixels as they were.
  void Frame(FrameCall kind, HostFrame& first, HostFrame& second) {
    const bool otherType = (kind == FrameCall::Composition) != target_.composition;
    const bool ignored = otherType || (target_.framesNeedCeateDll && idle_);
    if (ignored) {
      first.Remember(host_.copy(0));
      second.Remember(host_.copy(1));
    }
    const std::int32_t result = kind == FrameCall::Effect
                                    ? call_(&EntryPoints::EffectOut, first.get())
                                    : call_(&EntryPoints::CompositionOut, first.get(), second.get());
    if (!ignored) return;
    if (result != 0) Fail("a frame call that must do nothing returned non-zero");
    if (!first.Unchanged(host_.copy(0)) || !second.Unchanged(host_.copy(1)))
      Fail("a frame call that must do nothing changed the host's pixels");
  }

  // One frame on surfaces of their own, through either frame call.
  void OneFrame() {
    const Size size = FrameSize(in_);
    const Size size2 = (in_.U8() & 1) ? size : FrameSize(in_);
    const std::int32_t pitch = Pitch(size);
    const std::uint16_t seed = in_.U16();
    const FrameCall kind = in_.U8() & 1 ? FrameCall::Effect : FrameCall::Composition;
    if (!TakePixels(PixelsOf(size, size2))) return;
    HostFrame* first = host_.Frame(0, size, pitch, seed);
    HostFrame* second = host_.Frame(1, size2, 0, static_cast<std::uint16_t>(seed + 1));
    if (first != nullptr && second != nullptr) Frame(kind, *first, *second);
    host_.DropOneUse();
  }

  // A run of frames the way a host plays: the clock a steady step further before each,
  // a key now and then, the frame call of the plug-in's type, the output of one frame
  // the input of the next.
  void FrameRun() {
    const Size size = FrameSize(in_);
    const Size size2 = (in_.U8() & 3) ? size : FrameSize(in_);
    const std::int32_t pitch = Pitch(size);
    const std::uint8_t stepByte = in_.U8();
    const std::uint32_t step = stepByte < 0xC0 ? 40 : stepByte - 0xC0u;  // 0 to 63 ms otherwise
    const std::uint32_t keyEvery = 1u << (in_.U8() % 8);
    const std::uint64_t pixels = PixelsOf(size, target_.composition ? size2 : Size{0, 0});
    std::uint32_t frames = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(1 + in_.U8() % 64, std::max<std::uint64_t>(1, kRunPixelBudget / pixels)));
    const std::uint16_t seed = in_.U16();
    frames = static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, pixelsLeft_ / pixels));
    if (frames == 0) return;
    pixelsLeft_ -= frames * pixels;
    HostFrame* first = host_.Frame(0, size, pitch, seed);
    // An effect is handed one surface: the second stays empty.
    HostFrame* second = host_.Frame(1, target_.composition ? size2 : Size{0, 0}, 0, 0x5A5A);
    const FrameCall kind = target_.composition ? FrameCall::Composition : FrameCall::Effect;
    for (std::uint32_t i = 1; first != nullptr && second != nullptr && i <= frames; ++i) {
      lw::AdvanceVirtualClock(step);
      if (i % keyEvery == 0) call_(&EntryPoints::OnKeyTrigered, KeyCode(in_));
      Frame(kind, *first, *second);
    }
    host_.DropOneUse();
  }

  void Clock() {
    switch (in_.U8() % 5) {
      case 0: lw::AdvanceVirtualClock(in_.U8()); break;
      case 1: lw::AdvanceVirtualClock(in_.U16()); break;
      case 2: lw::SetVirtualClock(0xFFFFFFFFu - in_.U8()); break;  // across the wrap
      case 3: lw::AdvanceVirtualClock((in_.U8() % 12 + 1) * 3'600'000u); break;  // hours
      default: lw::SetVirtualClock(in_.U32()); break;
    }
  }

  void Registry() {
    using lw::plugin::kDDKey;
    using lw::plugin::kScreen2Key;
    lw::DirectDraw* dd = host_.directDraw();
    switch (in_.U8() % 8) {
      case 0: lw::RegDeleteKey(kDDKey); break;
      case 1: lw::RegDeleteKey(kScreen2Key); break;
      case 2: lw::RegSetDword(kDDKey, "ScreenDD2", 0); break;
      case 3: lw::RegSetDword(kDDKey, "CommandDD2", 0); break;
      case 4: lw::RegSetDword(kScreen2Key, "WindowScreen", in_.U8() & 1 ? 0 : 5); break;
      case 5: lw::RegDeleteValue(kScreen2Key, "WindowScreen"); break;
      case 6: lw::RegSetDword(kDDKey, in_.U8() & 1 ? "ScreenDD2" : "CommandDD2", in_.U32()); break;
      default:
        lw::RegSetDword(kDDKey, "CommandDD2", lw::HandleOf(dd));
        lw::RegSetDword(kDDKey, "ScreenDD2", lw::HandleOf(dd));
        lw::RegSetDword(kScreen2Key, "WindowScreen", 1);
    }
  }

  bool TakePixels(std::uint64_t pixels) {
    if (pixels > pixelsLeft_) return false;
    pixelsLeft_ -= pixels;
    return true;
  }

  Target& target_;
  CountedCalls call_;
  Bytes& in_;
  Host& host_;
  std::uint64_t pixelsLeft_ = kExecutionPixelBudget;
  bool idle_ = true;  // no CeateDll succeeded since the start or the last ReleaseDll
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gStart = std::chrono::steady_clock::now();
  std::atexit(ReportCalls);
  for (const auto& name : lw::test::BuiltPlugins()) {
    const lw::plugin::PluginIdentity* identity = lw::plugin::FindIdentity(name);
    if (identity == nullptr || identity->family != kFamily) continue;
    Target t;
    t.library = std::make_unique<PluginLibrary>(lw::test::PluginPath(name));
    t.composition = identity->type == lw::plugin::PluginType::Composition;
    t.framesNeedCeateDll = kFamily == Family::Gl || lw::test::BuildsInWorkSurface(name);
    Targets().push_back(std::move(t));
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (Targets().empty()) return 0;
  Bytes in(data, size);
  Target& target = Targets()[in.U8() % Targets().size()];
  Host& host = HostFor(in.U8() & 1 ? lw::DisplayMode::Rgb555 : lw::DisplayMode::Rgb565);
  host.Publish();
  lw::ClearFaults();
  lw::SetVirtualClock(1000 + in.U16());
  Life(target, in, host).Run();
  // After ReleaseDll only the host's own surfaces may be alive.
  const std::size_t hostSurfaces = HostFor(lw::DisplayMode::Rgb565).keptCount() +
                                   HostFor(lw::DisplayMode::Rgb555).keptCount();
  if (lw::LiveSurfaceCount() != hostSurfaces) {
    std::fprintf(stderr, "surfaces leaked: %zu alive after ReleaseDll, %zu of them the host's\n",
                 lw::LiveSurfaceCount(), hostSurfaces);
    std::abort();
  }
  // Every allocation of the execution freed by its end: libFuzzer runs an input again
  // under the leak checker whenever it allocated more than it freed.
  lw::RegReset();
  return 0;
}
