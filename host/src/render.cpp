#include "lw/host/render.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "caption.h"
#include "lw/host/io.h"
#include "lw/host/plugin_search.h"
#include "lw/host/plugin_session.h"
#include "lw/host/progress.h"

namespace lw::host {

namespace {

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
  CheckEventsFallInside(o);
  CheckOutputIsNotAnInput(o);
  FindPlugin(o.plugin);  // an unknown plug-in fails before any output is opened
  StreamFormat format{o.width, o.height, o.layout, o.fps};
  OutputSettings settings;
  settings.crf = o.crf;
  settings.seconds = o.frames / o.fps;
  if (o.audio && IsVideoFile(o.input)) settings.audioFrom = o.input;
  settings.aspectNum = o.aspectNum;
  settings.aspectDen = o.aspectDen;
  settings.colour = o.colour;
  auto output = OpenSink(o.output, format, settings);
  Progress progress(o.frames, o.progress);
  RenderResult result = RenderInto(o, *output, progress);
  progress.Done();
  // Frames the plug-in did not draw fail the render: the output is not finished, so
  // nothing takes its name and an earlier file of that name stays as it was.
  if (result.failedFrames > 0) return result;
  output->Finish();
  result.written = true;
  return result;
}

RenderResult RenderInto(const RenderOptions& o, FrameSink& output, Progress& progress,
                        int progressBase) {
  PluginSession session(FindPlugin(o.plugin), PluginSession::Load::AsIs);
  const auto bound = session.Bind();  // the surfaces are filled and read here
  const bool composition = session.composition();

  StreamFormat format{o.width, o.height, o.layout, o.fps, o.autorotate};
  auto input = OpenSource(o.input, format, 0);
  std::unique_ptr<FrameSource> input2;
  if (composition) input2 = OpenSource(o.input2.empty() ? "testsrc" : o.input2, format, 1);

  if (o.realtime)
    session.UseRealClock();
  else
    session.SetClock(o.clockStart);
  if (!session.Start(o.layout, o.width, o.height))
    throw std::runtime_error(session.name() + ": " + session.refusal());
  HostSurface& surface = session.surface();

  std::unique_ptr<Caption> caption;
  RenderResult result;
  // Sized now: a frame filled in place on the surface is read back through `frame` when
  // the output takes no pixels in place.
  Frame frame, frame2;
  frame.Resize(o.width, o.height, o.layout);
  frame2.Resize(o.width, o.height, o.layout);
  const auto wallStart = std::chrono::steady_clock::now();
  {  // the frames
    if (!o.label.empty()) caption = std::make_unique<Caption>(o.label, o.height, o.fps);
    for (int i = 0; i < o.frames; ++i) {
      const int number = o.frameNumbers.empty() ? i : o.frameNumbers[std::size_t(i)];
      if (o.realtime) {
        std::this_thread::sleep_until(wallStart +
                                      std::chrono::microseconds(std::llround(i * 1e6 / o.fps)));
      } else {
        session.SetClock(FrameTime(number, o.fps, o.clockStart));
      }
      for (int at : o.playAt)
        if (at == i) {
          session.Play();
          if (caption && i > 0) caption->Event(i, "play");
        }
      for (const KeyPress& key : o.keys)
        if (key.frame == i) {
          session.Key(key.code);
          if (caption) caption->Event(i, KeyLabel(key.code));
        }
      if (!o.realtime) session.SetClock(FrameTime(number + 1, o.fps, o.clockStart));

      FillSurface(*input, surface, frame);
      if (composition) FillSurface(*input2, *session.surface2(), frame2);
      const std::int32_t produced = session.Draw();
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
  }
  return result;  // the session releases the plug-in, on failure too
}

}  // namespace lw::host
