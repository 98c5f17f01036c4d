#include "hosted_plugin.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "lw/clock.h"
#include "lw/host/frames.h"
#include "lw/host/host_environment.h"
#include "lw/host/plugin_library.h"
#include "lw/host/render.h"
#include "lw/host_calls.h"

namespace lw::frei0r {

namespace {

constexpr ModuleRow kModuleRows[] = {
    {"gl_split_mulch_rotation", false},
    {"gl_mulch_rotation", false},
    {"gl_mulch_cylinder", false},
    {"gl_flat_resize", false},
    {"gl_planes", false},
    {"gl_room", false},
    {"gl_flat_rotation", false},
    {"gl_flat_move", false},
    {"feedback", false},
    {"v_wrapped_slide", false},
    {"h_wrapped_slide", false},
    {"mosaic", true},
    {"v_slide", true},
    {"h_slide", true},
    {"interlaced_composition", true},
};

constexpr std::uint32_t kUpKey = 200;
constexpr std::uint32_t kDownKey = 208;

DWORD ClockAt(double ms) {
  const auto t = host::kVirtualClockStart + static_cast<std::uint64_t>(std::llround(ms));
  return static_cast<DWORD>(t);  // wraps like the real counter
}

// The rows of a locked host surface; a surface that cannot be locked fails the frame.
std::uint8_t* LockedRows(const host::HostSurface::PixelAccess& access) {
  if (access.rows() == nullptr) throw std::runtime_error("cannot lock the host surface");
  return access.rows();
}

// Scales RGBA frames between two sizes. The filters are chosen once, per direction:
// area averaging to reduce (every source pixel counts, so fine detail averages out
// instead of aliasing) and bilinear to enlarge (no ringing on the plug-ins'
// hard-edged pictures). Measured at 1920x1080 against bicubic both ways, the pair
// costs a little over half as much.
class Scaler {
 public:
  Scaler(int fromW, int fromH, int toW, int toH)
      : fromW_(fromW), toW_(toW), toH_(toH),
        context_(sws_getContext(fromW, fromH, AV_PIX_FMT_RGBA, toW, toH, AV_PIX_FMT_RGBA,
                                toW * toH < fromW * fromH ? SWS_AREA : SWS_BILINEAR, nullptr,
                                nullptr, nullptr)) {
    if (context_ == nullptr) throw std::runtime_error("cannot set up the frame scaler");
    (void)fromH;
  }
  ~Scaler() { sws_freeContext(context_); }
  Scaler(const Scaler&) = delete;
  Scaler& operator=(const Scaler&) = delete;
  void Run(const std::uint32_t* from, int fromRows, std::uint32_t* to) {
    const std::uint8_t* src[4] = {reinterpret_cast<const std::uint8_t*>(from)};
    const int srcStride[4] = {fromW_ * 4};
    std::uint8_t* dst[4] = {reinterpret_cast<std::uint8_t*>(to)};
    const int dstStride[4] = {toW_ * 4};
    sws_scale(context_, src, srcStride, 0, fromRows, dst, dstStride);
  }

 private:
  int fromW_, toW_, toH_;
  SwsContext* context_;
};

}  // namespace

const ParamInfo kParams[kParamCount] = {
    {"up", false, "Up arrow presses so far, one hundredth each"},
    {"down", false, "Down arrow presses so far, one hundredth each"},
    {"play", false, "Play notifications so far, one hundredth each"},
    {"rgb555", true, "Host surfaces in RGB555 instead of RGB565"},
};

const ModuleRow* FindModuleRow(std::string_view deliverable) {
  for (const ModuleRow& row : kModuleRows)
    if (row.deliverable == deliverable) return &row;
  return nullptr;
}

FrameClock::Times FrameClock::Next(double hostMs) {
  if (!started_) {
    started_ = true;
    baseHost_ = lastHost_ = hostMs;
  } else {
    const double step = hostMs - lastHost_;
    if (step > 0 && step <= kLongestStepMs && std::isfinite(step)) {
      frameMs_ = step;
    } else {
      // Not a step of the stream: carry on one frame further from here.
      baseVideo_ += lastHost_ - baseHost_ + frameMs_;
      baseHost_ = hostMs;
    }
    lastHost_ = hostMs;
  }
  const double video = baseVideo_ + (hostMs - baseHost_);
  return {ClockAt(video), ClockAt(video + frameMs_)};
}

void EventCounter::Set(double value) {
  if (std::isnan(value)) return;
  value_ = std::clamp(value, 0.0, 1.0);
}

int EventCounter::TakeDue() {
  const long count = std::lround(value_ * 100);
  const long due = count - delivered_;
  delivered_ = count;
  return due > 0 ? static_cast<int>(due) : 0;
}

struct HostedPlugin::State {
  host::PluginLibrary library;
  bool composition;
  int width, height;     // the frei0r frames
  int surfaceW, surfaceH;  // the plug-in's surfaces
  std::unique_ptr<Scaler> down, up;
  std::vector<std::uint32_t> small1, small2;  // scaled frames, when the sizes differ

  EventCounter counters[kParamCount - 1];  // up, down, play
  bool rgb555 = false;
  FrameClock clock;

  // Made at the first frame, remade when the pixel format changes.
  std::unique_ptr<host::HostEnvironment> environment;
  std::unique_ptr<host::HostSurface> surface1, surface2;
  bool created = false;       // CeateDll called, ReleaseDll due
  bool refused = false;       // CheckDll or CeateDll said no: frames pass through
  bool playDelivered = false; // the first play notification

  State(host::PluginLibrary lib, bool anySize, int w, int h)
      : library(std::move(lib)), width(w), height(h) {
    const host::EntryPoints& call = library.calls();
    call.GetPluginType();
    call.GetPluginVersion();
    call.GetCapabilitySurfaceSize();
    composition = library.IsComposition();
    surfaceW = anySize ? w : kPluginWidth;
    surfaceH = anySize ? h : kPluginHeight;
    if (surfaceW != w || surfaceH != h) {
      down = std::make_unique<Scaler>(w, h, surfaceW, surfaceH);
      up = std::make_unique<Scaler>(surfaceW, surfaceH, w, h);
      small1.resize(static_cast<std::size_t>(surfaceW) * surfaceH);
      if (composition) small2.resize(small1.size());
    }
  }

  DisplayMode mode() const { return rgb555 ? DisplayMode::Rgb555 : DisplayMode::Rgb565; }

  void Release() {
    if (created) {
      environment->Publish();
      library.calls().ReleaseDll();
    }
    created = false;
    surface2.reset();
    surface1.reset();
    environment.reset();
  }

  // The host's start: objects, surfaces, the checks, creation and the play
  // notification that starts playback. Called with the host-call lock held and the
  // clock at the frame's event time.
  void Create() {
    refused = false;
    environment = std::make_unique<host::HostEnvironment>(mode());
    surface1 = std::make_unique<host::HostSurface>(environment->directDraw(), surfaceW, surfaceH);
    if (composition)
      surface2 = std::make_unique<host::HostSurface>(environment->directDraw(), surfaceW, surfaceH);
    const host::EntryPoints& call = library.calls();
    const std::string name = library.path().stem().string();
    if (call.CheckDll() != 1) {
      refused = true;
      std::fprintf(stderr, "lumaweave_%s: the plug-in cannot run here (CheckDll); frames pass through\n",
                   name.c_str());
      return;
    }
    created = true;
    if (call.CeateDll(0, 0) != 1) {
      refused = true;
      std::fprintf(stderr, "lumaweave_%s: the plug-in failed to start (CeateDll); frames pass through\n",
                   name.c_str());
      return;
    }
    if (!playDelivered) {
      call.StreamOutPlay();
      playDelivered = true;
    }
  }

  // RGBA into a surface, through the scaler when the sizes differ. Packed rows (the
  // surfaces are made without padding) convert as one run.
  void Fill(host::HostSurface& surface, const std::uint32_t* in, std::vector<std::uint32_t>& small) {
    const std::uint32_t* rgba = in;
    if (down) {
      down->Run(in, height, small.data());
      rgba = small.data();
    }
    host::HostSurface::PixelAccess access(surface);
    std::uint8_t* rows = LockedRows(access);
    const std::int32_t pitch = access.pitch();
    const bool packed = pitch == surfaceW * 2;
    for (int y = 0; y < (packed ? 1 : surfaceH); ++y)
      host::PackPixels(reinterpret_cast<const std::uint8_t*>(rgba + std::size_t(y) * surfaceW), 4,
                       reinterpret_cast<std::uint16_t*>(rows + std::size_t(y) * pitch),
                       std::size_t(surfaceW) * (packed ? surfaceH : 1), mode());
  }

  // The first surface back to RGBA, alpha from the input.
  void Drain(host::HostSurface& surface, const std::uint32_t* in, std::uint32_t* out) {
    std::uint32_t* rgba = down ? small1.data() : out;
    {
      host::HostSurface::PixelAccess access(surface);
      const std::uint8_t* rows = LockedRows(access);
      const std::int32_t pitch = access.pitch();
      const bool packed = pitch == surfaceW * 2;
      for (int y = 0; y < (packed ? 1 : surfaceH); ++y)
        host::UnpackPixels(
            reinterpret_cast<const std::uint16_t*>(rows + std::size_t(y) * pitch),
            reinterpret_cast<std::uint8_t*>(rgba + std::size_t(y) * surfaceW), 4,
            std::size_t(surfaceW) * (packed ? surfaceH : 1), mode(),
            down ? nullptr : reinterpret_cast<const std::uint8_t*>(in + std::size_t(y) * surfaceW));
    }
    if (!down) return;
    up->Run(small1.data(), surfaceH, out);
    const std::size_t n = std::size_t(width) * height;
    for (std::size_t i = 0; i < n; ++i) out[i] = (out[i] & 0x00FFFFFFu) | (in[i] & 0xFF000000u);
  }
};

HostedPlugin::HostedPlugin(const std::filesystem::path& pluginFile, bool anySize, unsigned width,
                           unsigned height) {
  if (width == 0 || height == 0 || width > 16384 || height > 16384)
    throw std::runtime_error("frames of " + std::to_string(width) + "x" + std::to_string(height) +
                             " are not supported (1 to 16384 pixels a side)");
  HostCallScope lock;  // the plug-in's identification runs in its own copy, but its
                       // load-time constructors may touch the shared platform
  s_ = std::make_unique<State>(host::PluginLibrary::PrivateCopy(pluginFile), anySize,
                               static_cast<int>(width), static_cast<int>(height));
}

HostedPlugin::~HostedPlugin() {
  HostCallScope lock;
  s_->Release();
  s_.reset();  // unloads the copy
}

bool HostedPlugin::IsComposition() const { return s_->composition; }

void HostedPlugin::SetParam(int index, double value) {
  if (index < 0 || index >= kParamCount) return;
  if (index == kParamRgb555) {
    if (!std::isnan(value)) s_->rgb555 = value >= 0.5;
    return;
  }
  s_->counters[index].Set(value);
}

double HostedPlugin::GetParam(int index) const {
  if (index < 0 || index >= kParamCount) return 0;
  if (index == kParamRgb555) return s_->rgb555 ? 1.0 : 0.0;
  return s_->counters[index].value();
}

void HostedPlugin::Update(double timeMs, const std::uint32_t* in1, const std::uint32_t* in2,
                          std::uint32_t* out) {
  State& s = *s_;
  if (out == nullptr) return;
  const std::size_t pixels = std::size_t(s.width) * s.height;
  if (in1 == nullptr) {
    std::memset(out, 0, pixels * 4);
    return;
  }
  if (s.composition && in2 == nullptr) {
    std::memcpy(out, in1, pixels * 4);
    return;
  }
  const FrameClock::Times times = s.clock.Next(timeMs);
  const host::EntryPoints& call = s.library.calls();
  {
    // Start (or restart) the plug-in, then this frame's events at its start time.
    HostCallScope lock;
    SetVirtualClock(times.events);
    if (s.environment && s.environment->mode() != s.mode()) s.Release();
    if (!s.environment) s.Create();
    if (!s.refused) {
      s.environment->Publish();
      for (int n = s.counters[kParamPlay].TakeDue(); n > 0; --n) call.StreamOutPlay();
      for (int n = s.counters[kParamUp].TakeDue(); n > 0; --n) call.OnKeyTrigered(kUpKey);
      for (int n = s.counters[kParamDown].TakeDue(); n > 0; --n) call.OnKeyTrigered(kDownKey);
    }
  }
  if (s.refused) {
    std::memcpy(out, in1, pixels * 4);
    return;
  }
  // The surfaces are this instance's own: converting needs no lock, so instances on
  // other threads run meanwhile.
  s.Fill(*s.surface1, in1, s.small1);
  if (s.composition) s.Fill(*s.surface2, in2, s.small2);
  {
    HostCallScope lock;
    s.environment->Publish();
    SetVirtualClock(times.frame);
    if (s.composition)
      call.CompositionOut(s.surface1->get(), s.surface2->get());
    else
      call.EffectOut(s.surface1->get());
  }
  s.Drain(*s.surface1, in1, out);
}

}  // namespace lw::frei0r
