// Loading one plug-in library and calling its seventeen entry points.
#pragma once
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "lw/ddraw.h"

namespace lw::host {

// The names every plug-in exports, in the order of the contract.
extern const std::vector<std::string> kEntryPointNames;

struct EntryPoints {
  std::int32_t (*GetPluginName)(const char**, std::uint32_t*) = nullptr;
  std::int32_t (*GetPluginType)() = nullptr;
  std::int32_t (*GetPluginVersion)() = nullptr;
  std::int32_t (*GetCapabilitySurfaceSize)() = nullptr;
  std::int32_t (*CheckDll)() = nullptr;
  std::int32_t (*CeateDll)(std::uint32_t, std::uint32_t) = nullptr;
  std::int32_t (*ReleaseDll)() = nullptr;
  std::int32_t (*EffectOut)(Surface*) = nullptr;
  std::int32_t (*CompositionOut)(Surface*, Surface*) = nullptr;
  std::int32_t (*GenerateOut)() = nullptr;
  std::int32_t (*OnKeyTrigered)(std::uint32_t) = nullptr;
  std::int32_t (*OnKeyUntrigered)(std::uint32_t) = nullptr;
  std::int32_t (*OnForcus)(std::uint32_t) = nullptr;
  std::int32_t (*OnUnforcus)(std::uint32_t) = nullptr;
  std::int32_t (*StreamOutPlay)() = nullptr;
  std::int32_t (*StreamOutPause)() = nullptr;
  std::int32_t (*StreamOutStop)() = nullptr;
};

// A loaded plug-in (dlopen with RTLD_LOCAL on Linux, LoadLibrary on Windows). Move-only;
// unloads when destroyed.
class PluginLibrary {
 public:
  // Throws std::runtime_error naming the file and, when it is no plug-in, every entry
  // point it lacks.
  explicit PluginLibrary(const std::filesystem::path& path);
  // A copy of the file loaded on its own, with globals of its own even when the same
  // plug-in is loaded already: one more plug-in instance in this process. The copy
  // goes when the library is unloaded: it lives in memory (memfd) on Linux, in a file
  // of its own in the temporary folder on Windows.
  static PluginLibrary PrivateCopy(const std::filesystem::path& path);
  ~PluginLibrary();
  PluginLibrary(PluginLibrary&& other) noexcept;
  PluginLibrary& operator=(PluginLibrary&&) = delete;
  PluginLibrary(const PluginLibrary&) = delete;

  const EntryPoints& calls() const { return calls_; }
  const std::filesystem::path& path() const { return path_; }
  std::string Name() const;  // from GetPluginName; empty when it refuses
  bool IsComposition() const { return calls_.GetPluginType() == 1; }

 private:
  PluginLibrary(const std::filesystem::path& path, bool privateCopy);

  std::filesystem::path path_;
  void* handle_ = nullptr;
  std::filesystem::path copy_;  // a private copy's own file, where the system needs one
  EntryPoints calls_;
};

// Where the platform library is not found by the system's loader on its own (Windows,
// where a host loads its frei0r modules by path and the system searches only the
// program's folder and its own for what they import): loads lwplatform.dll from the
// folder of `pluginFile`, once, for the process, before anything of the platform is
// called. Throws std::runtime_error when it cannot. Nothing on Linux, where every
// library of ours finds it through its RUNPATH.
void LoadPlatformBeside(const std::filesystem::path& pluginFile);

// The file of the loaded program or library that holds `address` (an adapter module
// finds its own file, and so what loaded it, this way); empty when none does.
std::filesystem::path FileHolding(const void* address);

}  // namespace lw::host
