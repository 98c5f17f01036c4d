// Visibility of the platform library's interface, the calling convention of the
// exported entry points, and the plain integer types its records use (32-bit values, as
// the host's ABI has them).
#pragma once
#include <cstdint>

#if defined(LW_PLATFORM_WIN32_API)
// The backend on the real Windows APIs (platform/windows/, the original host's DLLs) is
// linked statically into each DLL and a .def file names the exports, so nothing is
// marked for export here.
#define LW_API
// The entry points use the C default (cdecl) unless the build asks for __stdcall for a
// host that calls that way (the .def keeps the names undecorated either way).
#if defined(LW_ENTRY_STDCALL)
#define LW_CALL __stdcall
#else
#define LW_CALL __cdecl
#endif
#elif defined(_WIN32)
// The layer itself built for Windows (the editors' frei0r DLLs): one DLL, lwplatform.dll,
// shared by the host code and the plug-ins of a process, as liblwplatform.so is on Linux.
#if defined(LW_BUILDING_PLATFORM)
#define LW_API __declspec(dllexport)
#else
#define LW_API __declspec(dllimport)
#endif
#define LW_CALL __cdecl
#else
#define LW_API __attribute__((visibility("default")))
#define LW_CALL
#endif

#if defined(_WIN32)
// A Windows DLL carries its thumbnail and module name as a resource and in its export
// table, so the records a plug-in places in file sections on Linux are left out.
#define LW_FILE_SECTION(name) maybe_unused
#else
// Constant data kept in a named section of the library file, for a host that reads it
// without loading the library.
#define LW_FILE_SECTION(name) gnu::used, gnu::section(name)
#endif

namespace lw {
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using HRESULT = std::int32_t;

// What a host publishes in a registry value to name one of its objects. On the layer a
// 32-bit handle into its table of objects; on the real Windows APIs the interface
// pointer itself (32 bits in the i686 product, pointer-sized in a 64-bit build).
#if defined(LW_PLATFORM_WIN32_API)
using HostValue = std::uintptr_t;
#else
using HostValue = DWORD;
#endif
}  // namespace lw
