#include "lw/hosting/hosted_plugin.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "lw/host/frames.h"
#include "lw/host/host_environment.h"
#include "lw/host/plugin_library.h"
#include "lw/host/plugin_session.h"
#include "lw/hosting/plugin_record.h"
#include "lw/hosting/scope_exit.h"

namespace lw::hosting {

namespace {

constexpr std::size_t kMostQueuedEvents = 4096;

// The rows of a locked host surface; a surface that cannot be locked fails the frame.
std::uint8_t* LockedRows(const host::HostSurface::PixelAccess& access) {
  if (access.rows() == nullptr) throw std::runtime_error("cannot lock the host surface");
  return access.rows();
}

using Event = QueuedEvent;

}  // namespace

void CheckFrameSize(std::int64_t width, std::int64_t height) {
  if (width < 1 || height < 1 || width > kLargestSide || height > kLargestSide)
    throw std::runtime_error("frames of " + std::to_string(width) + "x" + std::to_string(height) +
                             " are not supported (1 to " + std::to_string(kLargestSide) +
                             " pixels a side)");
}

namespace {

// A size out of range fails before the plug-in is copied and loaded.
std::shared_ptr<host::PluginLibrary> PrivateCopyFor(const std::filesystem::path& pluginFile,
                                                    int width, int height) {
  CheckFrameSize(width, height);
  return std::make_shared<host::PluginLibrary>(host::PluginLibrary::PrivateCopy(pluginFile));
}

}  // namespace

struct HostedPlugin::State {
  // The host's side of the contract, with the instance's own host context: instances on
  // other threads run meanwhile.
  host::PluginSession session;
  Log log;
  int width = 0, height = 0;  // the frames, and the plug-in's surfaces

  std::atomic<bool> sixteenBit{false};
  std::atomic<bool> rgb555{false};
  std::mutex eventsLock;
  std::vector<Event> events;

  bool playDelivered = false;  // the first play notification
  bool drawFailureSaid = false;  // the host's log was told the plug-in could not draw
  bool opaqueInput = false;    // full colour: every alpha of the frame's first input was 255
  bool opaqueSecond = false;   // and of its second
  FrameClock::Times last{FrameClock::kStartMs, FrameClock::kStartMs};  // the last frame's

  State(std::shared_ptr<host::PluginLibrary> lib, Log logTo)
      : session(std::move(lib)), log(std::move(logTo)) {
    if (!log) {
      const std::string prefix = "lumaweave_" + session.library().path().stem().string() + ": ";
      log = [prefix](const std::string& line) {
        std::fprintf(stderr, "%s%s\n", prefix.c_str(), line.c_str());
      };
    }
  }

  DisplayMode mode() const {
    if (!sixteenBit) return DisplayMode::Rgb888;
    return rgb555 ? DisplayMode::Rgb555 : DisplayMode::Rgb565;
  }
  bool refused() const { return session.started() && !session.running(); }
  host::HostSurface& surface1() const { return session.surface(); }
  host::HostSurface& surface2() const { return *session.surface2(); }

  // The start, in the pixel format asked for (a change releases it first); a refusal is
  // said once and the frames pass through. Called with the clock at the frame's event
  // time.
  void StartIfDue() {
    if (session.started() && session.mode() != mode()) session.Release();
    if (session.started()) return;
    if (!session.Start(mode(), width, height)) log(session.refusal() + "; frames pass through");
  }

  // The one play notification a host sends before the first frame (a restart sends
  // none).
  void PlayOnce() {
    if (!session.running() || playDelivered) return;
    session.Play();
    playDelivered = true;
  }

  // Frames of another size than the last do not restart the plug-in: it carries on at
  // the new size, its animation and settings as they were, on surfaces of the new size
  // (every plug-in draws its picture at the frame's size).
  void Fit(int w, int h) {
    if (w == width && h == height) return;
    width = w;
    height = h;
    if (!session.started()) return;
    try {
      session.Resize(w, h);
    } catch (...) {
      // Surfaces of the old size must not meet frames of the new one: the plug-in is
      // released, and the next frame starts it again at the new size.
      session.Release();
      throw;
    }
  }

  QueuedEvents Take() {
    QueuedEvents due;
    std::lock_guard guard(eventsLock);
    due.swap(events);
    return due;
  }

  void Deliver(const QueuedEvents& due) {
    for (const Event& e : due) {
      if (e.kind == Event::Play)
        session.Play();
      else if (e.kind == Event::Stop)
        session.Stop();
      else
        session.Key(e.scanCode);
    }
  }

  void Queue(Event e, int count) {
    std::lock_guard guard(eventsLock);
    for (int i = 0; i < count && events.size() < kMostQueuedEvents; ++i) events.push_back(e);
  }

  // RGBA into a surface. Packed rows (the surfaces are made without padding) convert as
  // one run; in full colour they are copied as they are.
  void Fill(host::HostSurface& surface, RgbaIn in) {
    host::HostSurface::PixelAccess access(surface);
    std::uint8_t* rows = LockedRows(access);
    const std::int32_t pitch = access.pitch();
    if (session.mode() == DisplayMode::Rgb888) {
      // The rows as they are; whether the frame is opaque is noted on the way, so that
      // Drain need not read the input's alpha again for most video.
      const std::size_t row = std::size_t(width) * 4;
      const bool whole = pitch == in.stride && in.stride == static_cast<std::ptrdiff_t>(row);
      bool opaque = true;
      for (int y = 0; y < (whole ? 1 : height); ++y)
        opaque &= host::CopyRgbaNotingOpacity(in.pixels + y * in.stride, rows + std::size_t(y) * pitch,
                                              std::size_t(width) * (whole ? height : 1));
      (&surface == &surface1() ? opaqueInput : opaqueSecond) = opaque;
      return;
    }
    const bool packed = pitch == width * 2 && in.stride == width * 4;
    for (int y = 0; y < (packed ? 1 : height); ++y)
      host::PackPixels(in.pixels + y * in.stride, 4,
                       reinterpret_cast<std::uint16_t*>(rows + std::size_t(y) * pitch),
                       std::size_t(width) * (packed ? height : 1), session.mode());
  }

  // In full colour, points the first surface at the output frame when the host's memory
  // allows (packed rows, as the plug-ins' surfaces are, apart from both inputs): Fill then
  // copies the input there and the plug-in draws in place. From opaque inputs the picture
  // is then the output as it stands (every pixel made at 32 bits is opaque, and moved ones
  // keep their alpha); otherwise Drain puts the input's alpha in. The surface must be
  // given its own memory back before the frame ends.
  bool DrawIntoOutput(RgbaIn in1, RgbaIn in2, RgbaOut out) {
    const std::ptrdiff_t row = std::ptrdiff_t(width) * 4;
    if (session.mode() != DisplayMode::Rgb888 || out.stride != row ||
        reinterpret_cast<std::uintptr_t>(out.pixels) % 4 != 0)
      return false;
    const auto* first = out.pixels;
    const auto* end = out.pixels + out.stride * (height - 1) + row;
    const auto apart = [&](RgbaIn in) {
      if (in.pixels == nullptr) return true;
      const std::uint8_t* a = in.pixels;
      const std::uint8_t* b = in.pixels + in.stride * (height - 1);
      const std::uint8_t* lo = std::min(a, b);
      const std::uint8_t* hi = std::max(a, b) + row;
      return std::less<>()(hi - 1, first) || std::less<>()(end - 1, lo);
    };
    return apart(in1) && apart(in2) && surface1().UseMemory(out.pixels);
  }

  // The first surface back to RGBA, alpha from the input.
  void Drain(host::HostSurface& surface, RgbaIn in, RgbaOut out) {
    host::HostSurface::PixelAccess access(surface);
    const std::uint8_t* rows = LockedRows(access);
    const std::int32_t pitch = access.pitch();
    if (session.mode() == DisplayMode::Rgb888) {
      const bool whole = pitch == width * 4 && out.stride == width * 4 && in.stride == width * 4;
      for (int y = 0; y < (whole ? 1 : height); ++y)
        host::CopyRgbxToRgba(rows + std::size_t(y) * pitch, out.pixels + y * out.stride,
                             std::size_t(width) * (whole ? height : 1),
                             opaqueInput ? nullptr : in.pixels + y * in.stride);
      return;
    }
    const bool packed = pitch == width * 2 && out.stride == width * 4 && in.stride == width * 4;
    for (int y = 0; y < (packed ? 1 : height); ++y)
      host::UnpackPixels(reinterpret_cast<const std::uint16_t*>(rows + std::size_t(y) * pitch),
                         out.pixels + y * out.stride, 4, std::size_t(width) * (packed ? height : 1),
                         session.mode(), in.pixels + y * in.stride);
  }

  void CopyRows(RgbaIn from, RgbaOut to) const {
    for (int y = 0; y < height; ++y)
      if (to.pixels + y * to.stride != from.pixels + y * from.stride)
        std::memmove(to.pixels + y * to.stride, from.pixels + y * from.stride,
                     std::size_t(width) * 4);
  }
};

HostedPlugin::HostedPlugin(const std::filesystem::path& pluginFile, int width, int height,
                           Log log)
    : HostedPlugin(PrivateCopyFor(pluginFile, width, height), width, height, std::move(log)) {}

HostedPlugin::HostedPlugin(std::shared_ptr<host::PluginLibrary> library, int width, int height,
                           Log log) {
  CheckFrameSize(width, height);
  if (!library) throw std::runtime_error("no plug-in library");
  s_ = std::make_unique<State>(std::move(library), std::move(log));
  s_->width = width;
  s_->height = height;
}

HostedPlugin::~HostedPlugin() = default;

bool HostedPlugin::IsComposition() const {
  return s_->session.composition();
}
std::string HostedPlugin::Name() const {
  return s_->session.name();
}
int HostedPlugin::width() const {
  return s_->width;
}
int HostedPlugin::height() const {
  return s_->height;
}
bool HostedPlugin::refused() const {
  return s_->refused();
}
void HostedPlugin::SetSixteenBit(bool sixteenBit) {
  s_->sixteenBit = sixteenBit;
}
bool HostedPlugin::sixteenBit() const {
  return s_->sixteenBit;
}
void HostedPlugin::SetRgb555(bool rgb555) {
  s_->rgb555 = rgb555;
}
bool HostedPlugin::rgb555() const {
  return s_->rgb555;
}

void HostedPlugin::QueuePlay(int count) {
  s_->Queue({Event::Play, 0}, count);
}
void HostedPlugin::QueueStop(int count) {
  s_->Queue({Event::Stop, 0}, count);
}
void HostedPlugin::QueueKey(std::uint32_t scanCode, int count) {
  s_->Queue({Event::Key, scanCode}, count);
}
QueuedEvents HostedPlugin::TakeQueued() {
  return s_->Take();
}

bool HostedPlugin::ReadyFor(int width, int height) const {
  return s_->session.started() && s_->session.mode() == s_->mode() && width == s_->width &&
         height == s_->height;
}

void HostedPlugin::Prepare(int width, int height) {
  State& s = *s_;
  CheckFrameSize(width, height);
  const auto bound = s.session.Bind();
  const bool resized = width != s.width || height != s.height;
  s.Fit(width, height);
  const bool starting = !s.session.started() || s.session.mode() != s.mode();
  s.session.SetClock(s.last.events);
  s.StartIfDue();
  if (s.session.gl() && s.session.running() && (starting || resized)) {
    // GL drivers build what a scene needs at its first drawing at a size (llvmpipe
    // compiles its shaders, the plug-in remakes its buffers and textures): that
    // frame costs many ordinary ones, so it is drawn here, at the time of the last
    // frame (no time passes for the effect's clock) and before the first play
    // notification (which starts the clock from nothing).
    s.session.SetClock(s.last.frame);
    s.session.Draw();
  }
  s.session.SetClock(s.last.events);
  s.PlayOnce();
}

void HostedPlugin::Frame(const FrameClock::Times& times, int width, int height, RgbaIn in1,
                         RgbaIn in2, RgbaOut out, const DueEvents& due,
                         const QueuedEvents* queued) {
  State& s = *s_;
  if (out.pixels == nullptr) return;
  CheckFrameSize(width, height);
  // Bound for the whole frame: the surfaces are filled and read here too.
  const auto bound = s.session.Bind();
  s.Fit(width, height);
  if (in1.pixels == nullptr) {
    for (int y = 0; y < height; ++y)
      std::memset(out.pixels + y * out.stride, 0, std::size_t(width) * 4);
    return;
  }
  if (s.session.composition() && in2.pixels == nullptr) {
    s.CopyRows(in1, out);
    return;
  }
  // Start (or restart) the plug-in, then this frame's events at its start time.
  s.last = times;
  s.session.SetClock(times.events);
  s.StartIfDue();
  s.PlayOnce();
  if (s.refused()) {
    s.CopyRows(in1, out);
    return;
  }
  s.Deliver(queued != nullptr ? *queued : s.Take());
  for (int i = 0; i < due.plays; ++i) s.session.Play();
  for (int i = 0; i < due.ups; ++i) s.session.Key(kUpKey);
  for (int i = 0; i < due.downs; ++i) s.session.Key(kDownKey);
  const bool direct = s.DrawIntoOutput(in1, in2, out);
  const ScopeExit ownMemoryBack([&] {
    if (direct) s.surface1().UseMemory(nullptr);
  });
  s.Fill(s.surface1(), in1);
  if (s.session.composition()) s.Fill(s.surface2(), in2);
  s.session.SetClock(times.frame);
  if (s.session.Draw() == 0 && !s.drawFailureSaid) {
    // Once: the frames carry the plug-in's failure notice, the log says why.
    s.drawFailureSaid = true;
    s.log(std::string("the plug-in could not draw (it returned 0") +
          (s.session.gl() ? "; a GL plug-in does when it cannot have an OpenGL context" : "") +
          "); its frames show its failure notice");
  }
  if (!(direct && s.opaqueInput && (!s.session.composition() || s.opaqueSecond)))
    s.Drain(s.surface1(), in1, out);
}

}  // namespace lw::hosting
