// The system's dynamic loader under PluginLibrary: a loader file per system
// (library_posix.cpp: dlopen; library_win32.cpp: LoadLibrary).
#pragma once
#include <filesystem>

namespace lw::host::detail {

struct Loaded {
  void* handle = nullptr;
  std::filesystem::path copy;  // a private copy's own file, where the system needs one
};

// Loads the library at `path`, or a private copy of it (with globals of its own even
// when the same file is loaded already). Throws std::runtime_error naming the file.
Loaded LoadLibraryFile(const std::filesystem::path& path, bool privateCopy);
void* FindSymbol(void* handle, const char* name);
// Unloads it; a private copy's file goes too.
void UnloadLibrary(const Loaded& library);

}  // namespace lw::host::detail
