#include "lw/host/render.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "caption.h"
#include "lw/clock.h"
#include "lw/host/host_environment.h"
#include "lw/host/io.h"
#include "lw/host/plugin_library.h"
#include "lw/host/plugin_search.h"
#include "lw/host/progress.h"

namespace lw::host {

std::uint32_t FrameTime(int frame, double fps, std::uint32_t start) {
  return start + static_cast<std::uint32_t>(std::llround(frame * 1000.0 / fps));
}

namespace {

std::string EventName(std::uint32_t code) {
  return code == 200 ? "up" : code == 208 ? "down" : "key " + std::to_string(code);
}

// The next input frame onto the host surface: straight into its memory where the source
// can (raw files), else through `frame` and a copy.
void FillSurface(FrameSource& input, HostSurface& surface, Frame& frame) {
  {
    HostSurface::PixelAccess access(surface);
    if (access.packed() != nullptr && input.NextInto(access.packed())) return;
  }
  input.Next(frame);
  surface.Write(frame.data());
}

// The host surface to the output: straight from its memory where the sink can (raw
// files), else through `frame`.
void WriteSurface(const HostSurface& surface, FrameSink& output, Frame& frame) {
  {
    HostSurface::PixelAccess access(surface);
    if (access.packed() != nullptr && output.WriteFrom(access.packed())) return;
  }
  surface.Read(frame.data());
  output.Write(frame);
}

}  // namespace

RenderResult Render(const RenderOptions& options) {
  RenderOptions o = options;
  ResolveInputDefaults(o);
  CheckOutputIsNotAnInput(o);
  FindPlugin(o.plugin);  // an unknown plug-in fails before any output is opened
  StreamFormat format{o.width, o.height, o.layout, o.fps};
  OutputSettings settings;
  settings.crf = o.crf;
  settings.seconds = o.frames / o.fps;
  if (o.audio && IsVideoFile(o.input)) settings.audioFrom = o.input;
  auto output = OpenSink(o.output, format, settings);
  Progress progress(o.frames, o.progress);
  RenderResult result = RenderInto(o, *output, progress);
  output->Finish();
  progress.Done();
  return result;
}

RenderResult RenderInto(const RenderOptions& o, FrameSink& output, Progress& progress,
                        int progressBase) {
  PluginLibrary plugin(FindPlugin(o.plugin));
  const EntryPoints& call = plugin.calls();
  const bool composition = plugin.IsComposition();

  StreamFormat format{o.width, o.height, o.layout, o.fps};
  auto input = OpenSource(o.input, format, 0);
  std::unique_ptr<FrameSource> input2;
  if (composition) input2 = OpenSource(o.input2.empty() ? "testsrc" : o.input2, format, 1);

  HostEnvironment host(o.layout);
  HostSurface surface(host.directDraw(), o.width, o.height);
  std::unique_ptr<HostSurface> surface2;
  if (composition) surface2 = std::make_unique<HostSurface>(host.directDraw(), o.width, o.height);

  if (o.realtime)
    UseMonotonicClock();
  else
    SetVirtualClock(o.clockStart);

  // Identification, then the checks the host makes before the first frame.
  call.GetPluginType();
  call.GetPluginVersion();
  call.GetCapabilitySurfaceSize();
  const std::string name = plugin.Name();
  if (call.CheckDll() != 1)
    throw std::runtime_error(name + ": CheckDll reported that it cannot run here");
  if (call.CeateDll(0, 0) != 1) throw std::runtime_error(name + ": CeateDll failed");

  std::unique_ptr<Caption> caption;
  RenderResult result;
  // Sized now: a frame filled in place on the surface is read back through `frame` when
  // the output takes no pixels in place.
  Frame frame, frame2;
  frame.Resize(o.width, o.height, o.layout);
  frame2.Resize(o.width, o.height, o.layout);
  const auto wallStart = std::chrono::steady_clock::now();
  try {
    if (!o.label.empty()) caption = std::make_unique<Caption>(o.label, o.height, o.fps);
    for (int i = 0; i < o.frames; ++i) {
      const int number = o.frameNumbers.empty() ? i : o.frameNumbers[std::size_t(i)];
      if (o.realtime) {
        std::this_thread::sleep_until(wallStart +
                                      std::chrono::microseconds(std::llround(i * 1e6 / o.fps)));
      } else {
        SetVirtualClock(FrameTime(number, o.fps, o.clockStart));
      }
      for (int at : o.playAt)
        if (at == i) {
          call.StreamOutPlay();
          if (caption && i > 0) caption->Event(i, "play");
        }
      for (const KeyPress& key : o.keys)
        if (key.frame == i) {
          call.OnKeyTrigered(key.code);
          if (caption) caption->Event(i, EventName(key.code));
        }
      if (!o.realtime) SetVirtualClock(FrameTime(number + 1, o.fps, o.clockStart));

      FillSurface(*input, surface, frame);
      std::int32_t produced;
      if (composition) {
        FillSurface(*input2, *surface2, frame2);
        produced = call.CompositionOut(surface.get(), surface2->get());
      } else {
        produced = call.EffectOut(surface.get());
      }
      if (produced == 0) ++result.failedFrames;
      if (caption) {
        surface.Read(frame.data());
        caption->Burn(frame, o.layout, i);
        output.Write(frame);
      } else {
        WriteSurface(surface, output, frame);
      }
      ++result.frames;
      progress.Update(progressBase + i + 1);
    }
  } catch (...) {
    call.ReleaseDll();
    throw;
  }
  call.ReleaseDll();
  return result;
}

}  // namespace lw::host
