#include "lw/host/plugin_library.h"

#include "lw/host/elf_sections.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <sstream>
#include <stdexcept>

namespace lw::host {

const std::vector<std::string> kEntryPointNames = {
    "GetPluginName",  "GetPluginType", "GetPluginVersion", "GetCapabilitySurfaceSize",
    "CheckDll",       "CeateDll",      "ReleaseDll",       "EffectOut",
    "CompositionOut", "GenerateOut",   "OnKeyTrigered",    "OnKeyUntrigered",
    "OnForcus",       "OnUnforcus",    "StreamOutPlay",    "StreamOutPause",
    "StreamOutStop",
};

namespace {

template <class Fn>
void Bind(void* handle, const char* name, Fn*& slot, std::vector<std::string>& missing) {
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) missing.push_back(name);
  slot = reinterpret_cast<Fn*>(symbol);
}

}  // namespace

PluginLibrary::PluginLibrary(const std::filesystem::path& path)
    : PluginLibrary(path, path.string()) {}

PluginLibrary PluginLibrary::PrivateCopy(const std::filesystem::path& path) {
  const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) throw std::runtime_error("cannot read " + path.string());
  struct stat info {};
  int copy = -1;
  if (fstat(file, &info) == 0) copy = memfd_create(path.filename().c_str(), MFD_CLOEXEC);
  bool copied = copy >= 0;
  for (off_t done = 0; copied && done < info.st_size;) {
    const ssize_t n = sendfile(copy, file, nullptr, static_cast<std::size_t>(info.st_size - done));
    if (n <= 0) copied = false;
    done += n;
  }
  close(file);
  if (!copied) {
    if (copy >= 0) close(copy);
    throw std::runtime_error("cannot copy " + path.string() + " into memory");
  }
  // The loader knows a library by its name first: a name that is still loaded (a copy
  // whose descriptor number was reused) would hand back that copy and its state. Move
  // to another descriptor number until the name is new.
  std::vector<int> held;
  std::string name;
  for (;;) {
    name = "/proc/self/fd/" + std::to_string(copy);
    void* loaded = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (loaded == nullptr) break;
    dlclose(loaded);
    held.push_back(copy);
    copy = fcntl(copy, F_DUPFD_CLOEXEC, copy + 1);
    if (copy < 0) break;
  }
  for (int fd : held) close(fd);
  if (copy < 0) throw std::runtime_error("cannot load a copy of " + path.string());
  try {
    PluginLibrary library(path, name);
    close(copy);  // the mapping keeps the copy alive until the library is unloaded
    return library;
  } catch (...) {
    close(copy);
    throw;
  }
}

PluginLibrary::PluginLibrary(const std::filesystem::path& path, const std::string& loadFrom)
    : path_(path) {
  // A damaged file is refused from its headers: mapped, it could fault the process.
  if (const auto why = WhyNotLoadable(path.string()))
    throw std::runtime_error("cannot load " + path.string() + ": " + *why);
  handle_ = dlopen(loadFrom.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* why = dlerror();
    throw std::runtime_error("cannot load " + path.string() + ": " + (why ? why : "unknown error"));
  }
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
  if (!missing.empty()) {
    dlclose(handle_);
    handle_ = nullptr;
    std::ostringstream message;
    message << path.string() << " is not a plug-in: it lacks";
    for (std::size_t i = 0; i < missing.size(); ++i) message << (i ? ", " : " ") << missing[i];
    throw std::runtime_error(message.str());
  }
}

PluginLibrary::~PluginLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}

PluginLibrary::PluginLibrary(PluginLibrary&& other) noexcept
    : path_(std::move(other.path_)), handle_(other.handle_), calls_(other.calls_) {
  other.handle_ = nullptr;
}

std::string PluginLibrary::Name() const {
  const char* name = nullptr;
  std::uint32_t size = 0;
  if (calls_.GetPluginName(&name, &size) != 1 || name == nullptr) return {};
  return std::string(name);
}

std::filesystem::path FileHolding(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
  return std::filesystem::absolute(info.dli_fname);
}

}  // namespace lw::host
