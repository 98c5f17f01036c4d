// Loading a plug-in on Windows: LoadLibrary, a private copy as a copy of the file under
// a name of its own in the temporary folder (Windows loads a file once per path, so a
// second instance needs a second file), removed when unloaded. What the DLL imports
// beyond the system is lwplatform.dll, which the host loaded before (LoadPlatformBeside):
// Windows hands every later import of that name the module already loaded.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>

#include "loader.h"
#include "lw/host/plugin_library.h"

namespace lw::host {
namespace {

std::string Why(DWORD error) {
  return std::system_category().message(static_cast<int>(error)) + " (error " +
         std::to_string(error) + ")";
}

HMODULE Open(const std::filesystem::path& file, const std::filesystem::path& named) {
  // The folder of the file loaded is searched first for what it imports.
  HMODULE module = ::LoadLibraryExW(file.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr)
    throw std::runtime_error("cannot load " + named.string() + ": " + Why(::GetLastError()));
  return module;
}

// The folder of the private copies. Copies left by a process that ended without
// unloading them are removed the first time: a copy still loaded elsewhere cannot be.
std::filesystem::path CopiesFolder() {
  static std::once_flag swept;
  wchar_t temp[MAX_PATH + 1];
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
  const std::filesystem::path folder =
      std::filesystem::path(n > 0 && n <= MAX_PATH ? std::wstring(temp, n) : std::wstring(L".")) /
      L"lumaweave-fx";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  std::call_once(swept, [&] {
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
      if (entry.path().extension() == L".dll") ::DeleteFileW(entry.path().c_str());
  });
  return folder;
}

}  // namespace

namespace detail {

Loaded LoadLibraryFile(const std::filesystem::path& path, bool privateCopy) {
  if (!privateCopy) return {Open(path, path), {}};
  static std::atomic<unsigned> counter{0};
  const std::filesystem::path copy =
      CopiesFolder() / (path.stem().wstring() + L"-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                        std::to_wstring(counter.fetch_add(1)) + L".dll");
  if (!::CopyFileW(path.c_str(), copy.c_str(), FALSE))
    throw std::runtime_error("cannot copy " + path.string() + ": " + Why(::GetLastError()));
  try {
    return {Open(copy, path), copy};
  } catch (...) {
    ::DeleteFileW(copy.c_str());
    throw;
  }
}

void* FindSymbol(void* handle, const char* name) {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle), name));
}

void UnloadLibrary(const Loaded& library) {
  ::FreeLibrary(static_cast<HMODULE>(library.handle));
  if (!library.copy.empty()) ::DeleteFileW(library.copy.c_str());
}

}  // namespace detail

std::filesystem::path FileHolding(const void* address) {
  HMODULE module = nullptr;
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module))
    return {};
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(module, name.data(), static_cast<DWORD>(name.size()));
    if (n == 0) return {};
    if (n < name.size()) {
      name.resize(n);
      return std::filesystem::path(name);
    }
    name.resize(name.size() * 2);
  }
}

void LoadPlatformBeside(const std::filesystem::path& pluginFile) {
  static std::mutex once;
  std::lock_guard lock(once);
  static bool loaded = false;
  if (loaded) return;
  // Kept for the process: the plug-ins and this module's own calls into it need it.
  Open(pluginFile.parent_path() / L"lwplatform.dll", pluginFile.parent_path() / "lwplatform.dll");
  loaded = true;
}

}  // namespace lw::host
