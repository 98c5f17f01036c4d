// What the tests share: the built plug-ins, private copies of them (each a separate
// instance when loaded), a host environment, and a scripted run of a plug-in over
// frames on the virtual clock.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "lw/host/host_environment.h"
#include "lw/host/plugin_library.h"
#include "lw/host/plugin_search.h"
#include "lw/host/render.h"
#include "lw/plugin/identity.h"

namespace lw::test {

// Deliverables this build made, in the table's order.
std::vector<std::string> BuiltPlugins();
// Those of one family.
std::vector<std::string> BuiltPlugins(plugin::Family family);
// The same as their rows hold the names (static strings), for test parameters.
std::vector<const char*> BuiltPluginNames(plugin::Family family);
// A built deliverable's row of the identity table (plugins/plugins.table).
const plugin::PluginIdentity& Row(const std::string& deliverable);
bool IsGl(const std::string& deliverable);
std::filesystem::path PluginPath(const std::string& deliverable);
std::filesystem::path FxhostPath();
// The pixel plug-ins that build their output in a WorkSurface made from the host's
// DirectDraw object (the other pixel plug-ins read no registry value and make no
// surface): like the GL ones, they have nothing to draw before a successful CeateDll.
bool BuildsInWorkSurface(const std::string& deliverable);
// The built pixel plug-ins that do.
std::vector<std::string> BuiltWorkSurfacePixelPlugins();
// A copy of the plug-in under a new file name: loading it gives a fresh instance with
// its own globals, even when the original is loaded too.
std::filesystem::path PrivateCopy(const std::string& deliverable);
// A fresh folder for one test's files.
std::filesystem::path TempDir();

// fxhost run through the shell with its stdout and stderr collected; `env` goes before
// the command (for instance "DISPLAY=:5").
struct FxhostResult {
  int exitCode = 0;
  std::string output;
};
FxhostResult RunFxhost(const std::string& args, const std::string& env = "");
// Any shell command, the same way.
FxhostResult RunCommand(const std::string& command);

// Resets the registry and publishes a host in the given mode; installs the virtual
// clock at the render's start.
std::unique_ptr<host::HostEnvironment> FreshHost(DisplayMode mode = DisplayMode::Rgb565);

// A frame of the test pattern (variant 0 or 1) in the given layout.
std::vector<std::uint16_t> PatternFrame(int width, int height, int index, int variant = 0,
                                        DisplayMode layout = DisplayMode::Rgb565);

// Raw frame files as fxhost reads and writes them: 16-bit little-endian pixels, frame
// after frame.
void WriteRaw(const std::filesystem::path& path, const std::vector<std::vector<std::uint16_t>>& frames);
std::vector<std::uint16_t> ReadRaw(const std::filesystem::path& path);

// Drives one loaded plug-in frame by frame the way fxhost render does: play and keys
// before frame i at FrameTime(i), then the frame at FrameTime(i + 1).
class ScriptedRun {
 public:
  ScriptedRun(host::PluginLibrary& plugin, host::HostEnvironment& host, int width = 320,
              int height = 240, double fps = 25);
  // Returns false when CheckDll or CeateDll refused.
  bool Start();
  // One frame; returns the plug-in's result and keeps the output.
  std::int32_t Step(const std::vector<std::uint32_t>& keys = {}, bool play = false);
  void Finish();
  const std::vector<std::uint16_t>& output() const { return output_; }
  int frame() const { return frame_; }

 private:
  host::PluginLibrary& plugin_;
  host::HostSurface surface_;
  host::HostSurface surface2_;
  int width_, height_;
  double fps_;
  int frame_ = 0;
  std::vector<std::uint16_t> output_;
};

}  // namespace lw::test
