/*
 * Implements the shared test helpers: lists of built plug-ins read from a comma-separated build
 * list and filtered through the identity table, paths to the plug-ins and fxhost, temporary
 * folders and private copies, shell commands with their output collected, raw frame files, a fresh
 * host, and the scripted frame-by-frame run. Row throws for a deliverable without an identity row,
 * so the family filters and IsGl throw on an unknown name, while BuildsInWorkSurface returns false
 * instead. A ScriptedRun needs Start before Step and Finish after the last Step; each Step moves
 * the virtual clock and its own frame counter.
 */
#include "harness.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "lw/clock.h"
#include "lw/faults.h"
#include "lw/host/io.h"
#include "lw/registry.h"

namespace lw::test {

std::vector<std::string> BuiltPlugins() {
  std::vector<std::string> names;
  // The list is comma-separated, and empty entries, as in "a,,b" or after a trailing comma, are
  // skipped.
  std::stringstream list(LW_TEST_BUILT_PLUGINS);
  for (std::string name; std::getline(list, name, ',');)
    if (!name.empty()) names.push_back(name);
  return names;
}

std::vector<std::string> BuiltPlugins(plugin::Family family) {
  std::vector<std::string> names;
  for (const std::string& name : BuiltPlugins())
    if (Row(name).family == family) names.push_back(name);
  return names;
}

std::vector<const char*> BuiltPluginNames(plugin::Family family) {
  std::vector<const char*> names;
  for (const std::string& name : BuiltPlugins(family))
    names.push_back(Row(name).deliverable.data());
  return names;
}

const plugin::PluginIdentity& Row(const std::string& deliverable) {
  // FindIdentity's null result becomes an exception here, naming the deliverable.
  const plugin::PluginIdentity* row = plugin::FindIdentity(deliverable);
  if (row == nullptr)
    throw std::invalid_argument(deliverable + " has no row in plugins/plugins.table");
  return *row;
}

bool IsGl(const std::string& deliverable) {
  return Row(deliverable).family == plugin::Family::Gl;
}

std::filesystem::path PluginPath(const std::string& deliverable) {
  return std::filesystem::path(LW_TEST_PLUGIN_DIR) / (deliverable + ".so");
}

std::filesystem::path FxhostPath() { return LW_TEST_FXHOST; }

bool BuildsInWorkSurface(const std::string& deliverable) {
  const plugin::PluginIdentity* row = plugin::FindIdentity(deliverable);
  return row != nullptr && row->family == plugin::Family::Pixel && row->workSurface;
}

std::vector<std::string> BuiltWorkSurfacePixelPlugins() {
  std::vector<std::string> names;
  for (const std::string& name : BuiltPlugins())
    if (BuildsInWorkSurface(name)) names.push_back(name);
  return names;
}

std::filesystem::path TempDir() {
  // The process id and this counter give each call its own folder; remove_all clears one left by
  // an earlier process that had the same id.
  static std::atomic<int> counter{0};
  auto dir = std::filesystem::temp_directory_path() /
             ("lwtest-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

FxhostResult RunCommand(const std::string& command) {
  FxhostResult r;
  // stderr is merged into stdout, so the output holds both streams in the order they were written.
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return {-1, "cannot start " + command};
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe)) r.output += buffer;
  const int status = pclose(pipe);
  // A command killed by a signal reports 128 plus the signal number, as shells do: SIGKILL (9)
  // gives 137.
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

FxhostResult RunFxhost(const std::string& args, const std::string& env) {
  return RunCommand(env + " " + FxhostPath().string() + " " + args);
}

std::filesystem::path PrivateCopy(const std::string& deliverable) {
  auto dir = TempDir();
  auto copy = dir / (deliverable + "-copy.so");
  std::filesystem::copy_file(PluginPath(deliverable), copy);
  return copy;
}

void WriteRaw(const std::filesystem::path& path, const std::vector<std::vector<std::uint16_t>>& frames) {
  std::ofstream out(path, std::ios::binary);
  for (const auto& f : frames)
    for (std::uint16_t p : f) {
      // Little-endian, low byte first: the pixel 0x1234 is written as 0x34 and then 0x12.
      out.put(static_cast<char>(p & 0xFF));
      out.put(static_cast<char>(p >> 8));
    }
}

std::vector<std::uint16_t> ReadRaw(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
  // An odd trailing byte is dropped by the division.
  std::vector<std::uint16_t> out(bytes.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return out;
}

std::unique_ptr<host::HostEnvironment> FreshHost(DisplayMode mode) {
  // The registry and faults are cleared and the clock is set before the host is built, so the host
  // starts from that state.
  RegReset();
  ClearFaults();
  SetVirtualClock(host::kVirtualClockStart);
  return std::make_unique<host::HostEnvironment>(mode);
}

std::vector<std::uint16_t> PatternFrame(int width, int height, int index, int variant,
                                        DisplayMode layout) {
  return host::ToFrame(host::TestPattern(width, height, index / 25.0, variant), layout).pixels;
}

ScriptedRun::ScriptedRun(host::PluginLibrary& plugin, host::HostEnvironment& host, int width,
                         int height, double fps)
    : plugin_(plugin),
      surface_(host.directDraw(), width, height),
      surface2_(host.directDraw(), width, height),
      width_(width),
      height_(height),
      fps_(fps) {}

bool ScriptedRun::Start() {
  return plugin_.calls().CheckDll() == 1 && plugin_.calls().CeateDll(0, 0) == 1;
}

std::int32_t ScriptedRun::Step(const std::vector<std::uint32_t>& keys, bool play) {
  const auto& call = plugin_.calls();
  // Play and keys happen at FrameTime(frame_), and the clock then moves one frame on before the
  // effect call, so the plug-in sees a full frame's time between the keys and the frame.
  SetVirtualClock(host::FrameTime(frame_, fps_));
  if (play) call.StreamOutPlay();
  for (auto key : keys) call.OnKeyTrigered(key);
  SetVirtualClock(host::FrameTime(frame_ + 1, fps_));
  surface_.Write(PatternFrame(width_, height_, frame_, 0, DisplayMode::Rgb565).data());
  std::int32_t result;
  // Composition plug-ins also get a second surface, filled with variant 1 of the same pattern
  // frame.
  if (plugin_.IsComposition()) {
    surface2_.Write(PatternFrame(width_, height_, frame_, 1, DisplayMode::Rgb565).data());
    result = call.CompositionOut(surface_.get(), surface2_.get());
  } else {
    result = call.EffectOut(surface_.get());
  }
  // Only surface_ is read back, at width times height pixels.
  output_.resize(static_cast<std::size_t>(width_) * height_);
  surface_.Read(output_.data());
  ++frame_;
  return result;
}

void ScriptedRun::Finish() { plugin_.calls().ReleaseDll(); }

}  // namespace lw::test
