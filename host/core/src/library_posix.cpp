// Loading a plug-in on Linux: dlopen with RTLD_LOCAL, a private copy through a memory
// file, the ELF headers checked before anything is mapped.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

#include "loader.h"
#include "lw/host/elf_sections.h"
#include "lw/host/plugin_library.h"

namespace lw::host {
namespace detail {
namespace {

// Loads `loadFrom` (a name dlopen takes) on behalf of the plug-in file `path`.
void* Open(const std::filesystem::path& path, const std::string& loadFrom) {
  // A damaged file is refused from its headers: mapped, it could fault the process.
  if (const auto why = WhyNotLoadable(path.string()))
    throw std::runtime_error("cannot load " + path.string() + ": " + *why);
  void* handle = dlopen(loadFrom.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    throw std::runtime_error("cannot load " + path.string() + ": " + (why ? why : "unknown error"));
  }
  return handle;
}

// A copy of the file loaded on its own: the copy lives in memory (memfd) and goes when
// the library is unloaded.
void* OpenPrivateCopy(const std::filesystem::path& path) {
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
    void* handle = Open(path, name);
    close(copy);  // the mapping keeps the copy alive until the library is unloaded
    return handle;
  } catch (...) {
    close(copy);
    throw;
  }
}

}  // namespace

Loaded LoadLibraryFile(const std::filesystem::path& path, bool privateCopy) {
  return {privateCopy ? OpenPrivateCopy(path) : Open(path, path.string()), {}};
}

void* FindSymbol(void* handle, const char* name) { return dlsym(handle, name); }

void UnloadLibrary(const Loaded& library) { dlclose(library.handle); }

}  // namespace detail

void LoadPlatformBeside(const std::filesystem::path&) {}

std::filesystem::path FileHolding(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
  return std::filesystem::absolute(info.dli_fname);
}

}  // namespace lw::host
