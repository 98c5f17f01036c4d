/*
 * Loads a plug-in file through the detail loader, either shared or as a private copy with its own
 * globals, and binds the 17 named exports into EntryPoints. If any export is absent, the library
 * is unloaded and the constructor throws, naming every missing export. The destructor unloads
 * unless the object was moved from.
 */
#include "lw/host/plugin_library.h"

#include <sstream>
#include <stdexcept>

#include "loader.h"

namespace lw::host {

// Lookup is by exact string, so these names must stay spelled as they are here.
const std::vector<std::string> kEntryPointNames = {
    "GetPluginName",  "GetPluginType", "GetPluginVersion", "GetCapabilitySurfaceSize",
    "CheckDll",       "CeateDll",      "ReleaseDll",       "EffectOut",
    "CompositionOut", "GenerateOut",   "OnKeyTrigered",    "OnKeyUntrigered",
    "OnForcus",       "OnUnforcus",    "StreamOutPlay",    "StreamOutPause",
    "StreamOutStop",
};

namespace {

// A missing symbol is recorded but still stored as null, so every missing name is gathered before
// the constructor fails.
template <class Fn>
void Bind(void* handle, const char* name, Fn*& slot, std::vector<std::string>& missing) {
  void* symbol = detail::FindSymbol(handle, name);
  if (symbol == nullptr) missing.push_back(name);
  slot = reinterpret_cast<Fn*>(symbol);
}

}  // namespace

PluginLibrary::PluginLibrary(const std::filesystem::path& path) : PluginLibrary(path, false) {}

PluginLibrary PluginLibrary::PrivateCopy(const std::filesystem::path& path) {
  return PluginLibrary(path, true);
}

PluginLibrary::PluginLibrary(const std::filesystem::path& path, bool privateCopy) : path_(path) {
  detail::Loaded loaded = detail::LoadLibraryFile(path, privateCopy);
  handle_ = loaded.handle;
  copy_ = std::move(loaded.copy);
  std::vector<std::string> missing;
  EntryPoints& c = calls_;
  Bind(handle_, "GetPluginName", c.GetPluginName, missing);
  Bind(handle_, "GetPluginType", c.GetPluginType, missing);
  Bind(handle_, "GetPluginVersion", c.GetPluginVersion, missing);
  Bind(handle_, "GetCapabilitySurfaceSize", c.GetCapabilitySurfaceSize, missing);
  Bind(handle_, "CheckDll", c.CheckDll, missing);
  Bind(handle_, "CeateDll", c.CeateDll, missing);
  Bind(handle_, "ReleaseDll", c.ReleaseDll, missing);
  Bind(handle_, "EffectOut", c.EffectOut, missing);
  Bind(handle_, "CompositionOut", c.CompositionOut, missing);
  Bind(handle_, "GenerateOut", c.GenerateOut, missing);
  Bind(handle_, "OnKeyTrigered", c.OnKeyTrigered, missing);
  Bind(handle_, "OnKeyUntrigered", c.OnKeyUntrigered, missing);
  Bind(handle_, "OnForcus", c.OnForcus, missing);
  Bind(handle_, "OnUnforcus", c.OnUnforcus, missing);
  Bind(handle_, "StreamOutPlay", c.StreamOutPlay, missing);
  Bind(handle_, "StreamOutPause", c.StreamOutPause, missing);
  Bind(handle_, "StreamOutStop", c.StreamOutStop, missing);
  // The destructor does not run for a constructor that throws, so the library is unloaded here
  // before throwing.
  if (!missing.empty()) {
    detail::UnloadLibrary({handle_, copy_});
    handle_ = nullptr;
    std::ostringstream message;
    message << path.string() << " is not a plug-in: it lacks";
    for (std::size_t i = 0; i < missing.size(); ++i) message << (i ? ", " : " ") << missing[i];
    throw std::runtime_error(message.str());
  }
}

PluginLibrary::~PluginLibrary() {
  if (handle_ != nullptr) detail::UnloadLibrary({handle_, copy_});
}

// The source's handle is cleared so only one object unloads the library.
PluginLibrary::PluginLibrary(PluginLibrary&& other) noexcept
    : path_(std::move(other.path_)),
      handle_(other.handle_),
      copy_(std::move(other.copy_)),
      calls_(other.calls_) {
  other.handle_ = nullptr;
}

std::string PluginLibrary::Name() const {
  const char* name = nullptr;
  std::uint32_t size = 0;
  // Returns empty when the call does not return 1 or gives a null name; size is ignored and the
  // text is read up to its terminating NUL.
  if (calls_.GetPluginName(&name, &size) != 1 || name == nullptr) return {};
  return std::string(name);
}

}  // namespace lw::host
