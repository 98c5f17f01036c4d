// lwhost.exe: a Windows test host for the plug-in DLLs, doing with raw files what
// `fxhost render` does on Linux. It makes its DirectDraw object and 16-bit system-memory
// surfaces, publishes them under the two registry keys, drives one plug-in through its
// lifecycle with keys and play on a virtual clock, and writes every output frame.
//
// It shares with the Linux hosts the scan codes and the clock rule (lw/host/contract.h),
// not the host core's PluginSession: that stands on the Linux platform's host contexts
// (registry values, objects and clock per instance), while here the plug-in runs on the
// real Windows APIs in a process of its own, its clock and failures patched into its
// imports.
//
// The virtual clock: the host owns its process, so it points the plug-in's import of
// winmm!timeGetTime at its own clock. The same import patching (and patching of the
// DirectDraw vtables) injects the failures the tests ask for.
//
//   lwhost PLUGIN.dll --input FILE.raw [--input2 FILE.raw] --output FILE.raw
//          [--frames N] [--fps F] [--size WxH] [--pixel-format rgb565|rgb555|rgb888]
//          [--keys CODE@FRAME,...] [--play-at FRAME,...|none]
//          [--omit VALUE|DD|screen2]... [--value NAME=NUMBER|surface]... [--high-dd]
//          [--fail WHAT]... [--null-surface] [--host-locked]
//
// WHAT: ChoosePixelFormat, SetPixelFormat, wglCreateContext, CreateCompatibleDC,
// CreateDIBSection, RegCreateKeyExA, RegQueryValueExA (the plug-in's import fails),
// CreateSurface[:N] (after N creations), GetDC (the host surface's), PrivateLock (every
// lock of a surface that is not the host's).
//
// It prints one line: the results of CheckDll and CeateDll, the frames and the frames
// whose EffectOut/CompositionOut returned 0, and the mean and shortest time of a frame.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <ddraw.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <memory>
#include <string>
#include <vector>

#include "lw/api.h"
#include "lw/host/contract.h"

namespace {

// --- The plug-in's entry points ---

using NoArgs = std::int32_t(LW_CALL*)();
using OneValue = std::int32_t(LW_CALL*)(std::uint32_t);
using TwoValues = std::int32_t(LW_CALL*)(std::uint32_t, std::uint32_t);
using OneSurface = std::int32_t(LW_CALL*)(IDirectDrawSurface*);
using TwoSurfaces = std::int32_t(LW_CALL*)(IDirectDrawSurface*, IDirectDrawSurface*);
using NameCall = std::int32_t(LW_CALL*)(const char**, std::uint32_t*);

struct EntryPoints {
  NameCall GetPluginName;
  NoArgs GetPluginType, GetPluginVersion, GetCapabilitySurfaceSize, CheckDll, ReleaseDll;
  NoArgs StreamOutPlay;
  TwoValues CeateDll;
  OneValue OnKeyTrigered;
  OneSurface EffectOut;
  TwoSurfaces CompositionOut;
};

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "lwhost: %s\n", message.c_str());
  std::exit(2);
}

template <class F>
F Entry(HMODULE module, const char* name) {
  auto p = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  if (p == nullptr) Fail(std::string("the plug-in does not export ") + name);
  return p;
}

// --- Patching the plug-in's imports and the DirectDraw vtables ---

void WritePointer(void** slot, void* value) {
  DWORD old = 0;
  VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old);
  *slot = value;
  VirtualProtect(slot, sizeof *slot, old, &old);
}

// Points the module's import of dll!function at `replacement`. False when the module
// does not import it (a plug-in that never reads the clock, say).
bool PatchImport(HMODULE module, const char* dll, const char* function, void* replacement) {
  auto* base = reinterpret_cast<BYTE*>(module);
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (dir.VirtualAddress == 0) return false;
  for (auto* imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
       imp->Name != 0; ++imp) {
    if (_stricmp(reinterpret_cast<const char*>(base + imp->Name), dll) != 0) continue;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) != 0) continue;
      WritePointer(reinterpret_cast<void**>(&slots->u1.Function), replacement);
      return true;
    }
  }
  return false;
}

// Slots of the DirectDraw interfaces' vtables (declaration order of ddraw.h).
constexpr int kCreateSurfaceSlot = 6;  // IDirectDraw
constexpr int kGetDCSlot = 17;         // IDirectDrawSurface
constexpr int kLockSlot = 25;          // IDirectDrawSurface

// Replaces one slot of an object's vtable (shared by every object of its class) and
// returns what it held.
void* PatchVtable(void* object, int slot, void* replacement) {
  void** vtable = *static_cast<void***>(object);
  void* previous = vtable[slot];
  WritePointer(&vtable[slot], replacement);
  return previous;
}

// --- The virtual clock and the failing stand-ins ---

DWORD gNow = 0;
DWORD WINAPI VirtualTimeGetTime() { return gNow; }

int WINAPI NoPixelFormat(HDC, const PIXELFORMATDESCRIPTOR*) { return 0; }
BOOL WINAPI PixelFormatNotSet(HDC, int, const PIXELFORMATDESCRIPTOR*) { return FALSE; }
HGLRC WINAPI NoContext(HDC) { return nullptr; }
HDC WINAPI NoMemoryDC(HDC) { return nullptr; }
HBITMAP WINAPI NoDibSection(HDC, const BITMAPINFO*, UINT, void**, HANDLE, DWORD) { return nullptr; }
LONG WINAPI KeyRefused(HKEY, LPCSTR, DWORD, LPSTR, DWORD, REGSAM, LPSECURITY_ATTRIBUTES, PHKEY,
                       LPDWORD) {
  return ERROR_ACCESS_DENIED;
}
LONG WINAPI ValueUnreadable(HKEY, LPCSTR, LPDWORD, LPDWORD, LPBYTE, LPDWORD) {
  return ERROR_ACCESS_DENIED;
}
// CreateSurface refused after `gCreationsLeft` more successful ones.
using CreateSurfaceCall = HRESULT(WINAPI*)(IDirectDraw*, LPDDSURFACEDESC, LPDIRECTDRAWSURFACE*,
                                           IUnknown*);
CreateSurfaceCall gRealCreateSurface = nullptr;
int gCreationsLeft = 0;
HRESULT WINAPI CreateSurfaceRefused(IDirectDraw* dd, LPDDSURFACEDESC desc, LPDIRECTDRAWSURFACE* out,
                                    IUnknown* outer) {
  if (gCreationsLeft > 0) {
    --gCreationsLeft;
    return gRealCreateSurface(dd, desc, out, outer);
  }
  return DDERR_OUTOFMEMORY;
}
// Lock refused on every surface but the host's own (the plug-in's private surfaces).
using LockCall = HRESULT(WINAPI*)(IDirectDrawSurface*, LPRECT, LPDDSURFACEDESC, DWORD, HANDLE);
LockCall gRealLock = nullptr;
IDirectDrawSurface* gHostSurfaces[2] = {};
HRESULT WINAPI PrivateLockRefused(IDirectDrawSurface* s, LPRECT rect, LPDDSURFACEDESC desc,
                                  DWORD flags, HANDLE event) {
  if (s == gHostSurfaces[0] || s == gHostSurfaces[1]) return gRealLock(s, rect, desc, flags, event);
  return DDERR_SURFACEBUSY;
}
HRESULT WINAPI GetDCRefused(IDirectDrawSurface*, HDC*) { return DDERR_CANTCREATEDC; }

struct ImportFault {
  const char* name;
  const char* dll;
  const char* function;
  void* replacement;
};
const ImportFault kImportFaults[] = {
    {"ChoosePixelFormat", "gdi32.dll", "ChoosePixelFormat", reinterpret_cast<void*>(NoPixelFormat)},
    {"SetPixelFormat", "gdi32.dll", "SetPixelFormat", reinterpret_cast<void*>(PixelFormatNotSet)},
    {"wglCreateContext", "opengl32.dll", "wglCreateContext", reinterpret_cast<void*>(NoContext)},
    {"CreateCompatibleDC", "gdi32.dll", "CreateCompatibleDC", reinterpret_cast<void*>(NoMemoryDC)},
    {"CreateDIBSection", "gdi32.dll", "CreateDIBSection", reinterpret_cast<void*>(NoDibSection)},
    {"RegCreateKeyExA", "advapi32.dll", "RegCreateKeyExA", reinterpret_cast<void*>(KeyRefused)},
    {"RegQueryValueExA", "advapi32.dll", "RegQueryValueExA", reinterpret_cast<void*>(ValueUnreadable)},
};

// --- Options ---

struct KeyPress {
  int frame;
  std::uint32_t code;
};

// The host surfaces' pixel formats: the two 16-bit ones of the host the plug-ins were
// made for, and full colour, 32 bits a pixel. Raw frames of full colour hold the bytes
// red, green, blue, unused, as fxhost's; DirectDraw's 32-bit surfaces keep blue first
// (Wine refuses red-first masks), so red and blue trade places on the way in and out.
struct PixelFormat {
  const char* name;
  DWORD bits, red, green, blue;
  bool swapRedBlue;
};
constexpr PixelFormat kPixelFormats[] = {{"rgb565", 16, 0xF800, 0x07E0, 0x001F, false},
                                         {"rgb555", 16, 0x7C00, 0x03E0, 0x001F, false},
                                         {"rgb888", 32, 0x00FF0000, 0x0000FF00, 0x000000FF, true}};

struct Options {
  std::string plugin, input, input2, output;
  int frames = 20;
  double fps = 25;
  int width = 320, height = 240;
  PixelFormat format = kPixelFormats[0];
  std::vector<KeyPress> keys;
  std::vector<int> playAt = {0};
  std::vector<std::string> omit;
  std::vector<std::pair<std::string, std::string>> values;
  bool highDD = false;
  std::vector<std::string> faults;
  bool nullSurface = false, hostLocked = false;
};

long Number(const std::string& text, const char* what) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 0);
  if (text.empty() || *end != '\0') Fail(std::string("bad ") + what + ": " + text);
  return v;
}

std::vector<std::string> Split(const std::string& list, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t end = list.find(sep, start);
    out.push_back(list.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

Options Parse(int argc, char** argv) {
  Options o;
  if (argc < 2) Fail("usage: lwhost PLUGIN.dll --input FILE.raw --output FILE.raw [options]");
  o.plugin = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) Fail(a + " needs a value");
      return argv[++i];
    };
    if (a == "--input") o.input = next();
    else if (a == "--input2") o.input2 = next();
    else if (a == "--output") o.output = next();
    else if (a == "--frames") o.frames = static_cast<int>(Number(next(), "frame count"));
    else if (a == "--fps") o.fps = std::atof(next().c_str());
    else if (a == "--size") {
      const auto wh = Split(next(), 'x');
      if (wh.size() != 2) Fail("--size takes WxH");
      o.width = static_cast<int>(Number(wh[0], "width"));
      o.height = static_cast<int>(Number(wh[1], "height"));
    } else if (a == "--pixel-format") {
      const std::string f = next();
      bool known = false;
      for (const PixelFormat& p : kPixelFormats)
        if (f == p.name) {
          o.format = p;
          known = true;
        }
      if (!known) Fail("unknown pixel format " + f);
    } else if (a == "--keys") {
      for (const auto& k : Split(next(), ',')) {
        const auto at = Split(k, '@');
        if (at.size() != 2) Fail("a key is CODE@FRAME: " + k);
        o.keys.push_back({static_cast<int>(Number(at[1], "frame")),
                          static_cast<std::uint32_t>(Number(at[0], "key code"))});
      }
    } else if (a == "--play-at") {
      const std::string list = next();
      o.playAt.clear();
      if (list != "none")
        for (const auto& f : Split(list, ',')) o.playAt.push_back(static_cast<int>(Number(f, "frame")));
    } else if (a == "--omit") o.omit.push_back(next());
    else if (a == "--value") {
      const auto nv = Split(next(), '=');
      if (nv.size() != 2) Fail("--value takes NAME=NUMBER or NAME=surface");
      o.values.push_back({nv[0], nv[1]});
    } else if (a == "--high-dd") o.highDD = true;
    else if (a == "--fail") o.faults.push_back(next());
    else if (a == "--null-surface") o.nullSurface = true;
    else if (a == "--host-locked") o.hostLocked = true;
    else Fail("unknown option " + a);
  }
  if (o.input.empty() || o.output.empty()) Fail("--input and --output are required");
  if (o.frames < 0 || o.fps <= 0 || o.width < 0 || o.height < 0) Fail("bad frames, fps or size");
  return o;
}

bool Has(const std::vector<std::string>& list, const std::string& item) {
  for (const auto& s : list)
    if (s == item) return true;
  return false;
}

// --- Host objects ---

const char* const kDDKey = "Software\\VELMORA\\lumaweave\\DD";
const char* const kScreen2Key = "Software\\VELMORA\\lumaweave\\screen2";

void Check(HRESULT hr, const char* what) {
  if (FAILED(hr)) {
    char text[96];
    std::snprintf(text, sizeof text, "%s failed (0x%08lx)", what, static_cast<unsigned long>(hr));
    Fail(text);
  }
}

IDirectDrawSurface* MakeHostSurface(IDirectDraw* dd, int width, int height, const PixelFormat& format) {
  DDSURFACEDESC desc{};
  desc.dwSize = sizeof desc;
  desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
  desc.dwWidth = static_cast<DWORD>(width);
  desc.dwHeight = static_cast<DWORD>(height);
  desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
  desc.ddpfPixelFormat.dwSize = sizeof desc.ddpfPixelFormat;
  desc.ddpfPixelFormat.dwFlags = DDPF_RGB;
  desc.ddpfPixelFormat.dwRGBBitCount = format.bits;
  desc.ddpfPixelFormat.dwRBitMask = format.red;
  desc.ddpfPixelFormat.dwGBitMask = format.green;
  desc.ddpfPixelFormat.dwBBitMask = format.blue;
  IDirectDrawSurface* surface = nullptr;
  Check(dd->CreateSurface(&desc, &surface, nullptr), "CreateSurface of a host surface");
  return surface;
}

// Copies packed rows of `format`'s pixels into (write) or out of (read) a surface,
// whatever its pitch.
void Transfer(IDirectDrawSurface* surface, std::uint8_t* pixels, int width, int height,
              const PixelFormat& format, bool write) {
  const int bytes = static_cast<int>(format.bits / 8);
  if (width == 0 || height == 0) return;
  DDSURFACEDESC desc{};
  desc.dwSize = sizeof desc;
  Check(surface->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr), "Lock of a host surface");
  const std::size_t rowBytes = static_cast<std::size_t>(width) * bytes;
  for (int y = 0; y < height; ++y) {
    auto* row = static_cast<BYTE*>(desc.lpSurface) + static_cast<std::ptrdiff_t>(y) * desc.lPitch;
    std::uint8_t* packed = pixels + static_cast<std::size_t>(y) * rowBytes;
    if (write)
      std::memcpy(row, packed, rowBytes);
    else
      std::memcpy(packed, row, rowBytes);
    if (format.swapRedBlue)
      for (std::size_t x = 0; x < rowBytes; x += 4) std::swap((write ? row : packed)[x], (write ? row : packed)[x + 2]);
  }
  surface->Unlock(nullptr);
}

// Pointer-sized values: REG_DWORD in a 32-bit host, REG_QWORD in a 64-bit one.
void Publish(HKEY key, const char* name, std::uint64_t value) {
  if (sizeof(void*) == 4) {
    const DWORD v = static_cast<DWORD>(value);
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
  } else {
    RegSetValueExA(key, name, 0, REG_QWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  }
}

std::uint64_t AsValue(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

void PublishHostObjects(const Options& o, IDirectDraw* dd, IDirectDrawSurface* surface) {
  RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\VELMORA\\lumaweave");
  // --value replaces a value: a number, or "surface" for the host surface's pointer.
  auto override = [&](const char* name, std::uint64_t value) {
    for (const auto& [n, v] : o.values)
      if (n == name) return v == "surface" ? AsValue(surface) : std::strtoull(v.c_str(), nullptr, 0);
    return value;
  };
  if (!Has(o.omit, "DD")) {
    HKEY key = nullptr;
    RegCreateKeyExA(HKEY_CURRENT_USER, kDDKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    // A 64-bit value whose low half is the object: only a reader that keeps all eight
    // bytes sees that it names nothing.
    const std::uint64_t screen = AsValue(dd) | (o.highDD ? 0x100000000ull : 0);
    const std::pair<const char*, std::uint64_t> values[] = {
        {"CommandDD", AsValue(dd)},           {"CommandDD2", AsValue(dd)},
        {"ScreenDD", AsValue(dd)},            {"ScreenDD2", screen},
        {"CommandSurface", AsValue(surface)}, {"PartsSurface", AsValue(surface)}};
    for (const auto& [name, value] : values)
      if (!Has(o.omit, name)) Publish(key, name, override(name, value));
    RegCloseKey(key);
  }
  if (!Has(o.omit, "screen2")) {
    HKEY key = nullptr;
    RegCreateKeyExA(HKEY_CURRENT_USER, kScreen2Key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                    nullptr);
    if (!Has(o.omit, "WindowScreen")) {
      const DWORD window = static_cast<DWORD>(override("WindowScreen", 1));
      RegSetValueExA(key, "WindowScreen", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&window),
                     sizeof window);
    }
    RegCloseKey(key);
  }
}

// --- Frames ---

class RawInput {
 public:
  RawInput(const std::string& path, std::size_t frameBytes) : frameBytes_(frameBytes) {
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr) Fail("cannot open " + path);
  }
  ~RawInput() { std::fclose(file_); }
  // The next frame; the last one repeats when the file runs out.
  void Next(std::vector<std::uint8_t>& frame) {
    if (frameBytes_ == 0) return;
    std::vector<std::uint8_t> next(frame.size());
    if (std::fread(next.data(), 1, frameBytes_, file_) == frameBytes_) frame.swap(next);
  }

 private:
  std::FILE* file_;
  std::size_t frameBytes_;
};

}  // namespace

int main(int argc, char** argv) {
  const Options o = Parse(argc, argv);

  IDirectDraw* dd = nullptr;
  Check(DirectDrawCreate(nullptr, &dd, nullptr), "DirectDrawCreate");
  Check(dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL), "SetCooperativeLevel");
  IDirectDrawSurface* surface = MakeHostSurface(dd, o.width, o.height, o.format);
  IDirectDrawSurface* surface2 = MakeHostSurface(dd, o.width, o.height, o.format);
  PublishHostObjects(o, dd, surface);

  HMODULE module = LoadLibraryA(o.plugin.c_str());
  if (module == nullptr) Fail("cannot load " + o.plugin);
  EntryPoints call{Entry<NameCall>(module, "GetPluginName"),
                   Entry<NoArgs>(module, "GetPluginType"),
                   Entry<NoArgs>(module, "GetPluginVersion"),
                   Entry<NoArgs>(module, "GetCapabilitySurfaceSize"),
                   Entry<NoArgs>(module, "CheckDll"),
                   Entry<NoArgs>(module, "ReleaseDll"),
                   Entry<NoArgs>(module, "StreamOutPlay"),
                   Entry<TwoValues>(module, "CeateDll"),
                   Entry<OneValue>(module, "OnKeyTrigered"),
                   Entry<OneSurface>(module, "EffectOut"),
                   Entry<TwoSurfaces>(module, "CompositionOut")};
  gNow = lw::host::FrameTime(0, o.fps);
  PatchImport(module, "winmm.dll", "timeGetTime", reinterpret_cast<void*>(VirtualTimeGetTime));
  for (const auto& f : o.faults) {
    bool known = false;
    for (const auto& fault : kImportFaults)
      if (f == fault.name) {
        PatchImport(module, fault.dll, fault.function, fault.replacement);
        known = true;
      }
    // CreateSurface, or CreateSurface:N for N successful creations first.
    if (f.rfind("CreateSurface", 0) == 0) {
      gCreationsLeft = f.size() > 14 && f[13] == ':' ? static_cast<int>(Number(f.substr(14), "count")) : 0;
      gRealCreateSurface = reinterpret_cast<CreateSurfaceCall>(
          PatchVtable(dd, kCreateSurfaceSlot, reinterpret_cast<void*>(CreateSurfaceRefused)));
      known = true;
    }
    if (f == "PrivateLock") {
      gHostSurfaces[0] = surface;
      gHostSurfaces[1] = surface2;
      gRealLock = reinterpret_cast<LockCall>(
          PatchVtable(surface, kLockSlot, reinterpret_cast<void*>(PrivateLockRefused)));
      known = true;
    }
    if (!known && f != "GetDC") Fail("unknown failure " + f);
  }

  const char* name = nullptr;
  std::uint32_t nameSize = 0;
  call.GetPluginName(&name, &nameSize);
  const bool composition = call.GetPluginType() == 1;
  call.GetPluginVersion();
  call.GetCapabilitySurfaceSize();
  const std::int32_t checked = call.CheckDll();
  const std::int32_t created = call.CeateDll(0, 0);
  // The surfaces' device contexts refused from the first frame on.
  if (Has(o.faults, "GetDC")) PatchVtable(surface, kGetDCSlot, reinterpret_cast<void*>(GetDCRefused));

  const int bytes = static_cast<int>(o.format.bits / 8);
  const std::size_t frameBytes = static_cast<std::size_t>(o.width) * o.height * bytes;
  std::vector<std::uint8_t> frame(frameBytes), frame2(frameBytes), output(frameBytes);
  RawInput input(o.input, frameBytes);
  std::unique_ptr<RawInput> input2;
  if (composition) input2 = std::make_unique<RawInput>(o.input2.empty() ? o.input : o.input2, frameBytes);
  std::FILE* out = std::fopen((o.output + ".part").c_str(), "wb");
  if (out == nullptr) Fail("cannot write " + o.output);

  int failed = 0;
  LARGE_INTEGER frequency, spent{}, t0, t1;
  LONGLONG fastest = -1;
  QueryPerformanceFrequency(&frequency);
  for (int i = 0; i < o.frames; ++i) {
    gNow = lw::host::FrameTime(i, o.fps);
    for (int at : o.playAt)
      if (at == i) call.StreamOutPlay();
    for (const KeyPress& key : o.keys)
      if (key.frame == i) call.OnKeyTrigered(key.code);
    gNow = lw::host::FrameTime(i + 1, o.fps);

    input.Next(frame);
    Transfer(surface, frame.data(), o.width, o.height, o.format, true);
    if (composition) {
      input2->Next(frame2);
      Transfer(surface2, frame2.data(), o.width, o.height, o.format, true);
    }
    // A surface the host itself holds locked: the plug-in's lock is refused.
    DDSURFACEDESC held{};
    held.dwSize = sizeof held;
    if (o.hostLocked) Check(surface->Lock(nullptr, &held, DDLOCK_WAIT, nullptr), "Lock");
    IDirectDrawSurface* handed = o.nullSurface ? nullptr : surface;
    QueryPerformanceCounter(&t0);
    const std::int32_t produced =
        composition ? call.CompositionOut(handed, surface2) : call.EffectOut(handed);
    QueryPerformanceCounter(&t1);
    spent.QuadPart += t1.QuadPart - t0.QuadPart;
    if (fastest < 0 || t1.QuadPart - t0.QuadPart < fastest) fastest = t1.QuadPart - t0.QuadPart;
    if (o.hostLocked) surface->Unlock(nullptr);
    if (produced == 0) ++failed;

    Transfer(surface, output.data(), o.width, o.height, o.format, false);
    std::fwrite(output.data(), 1, frameBytes, out);
  }
  call.ReleaseDll();
  std::fclose(out);
  MoveFileExA((o.output + ".part").c_str(), o.output.c_str(), MOVEFILE_REPLACE_EXISTING);

  const double ms = 1000.0 / static_cast<double>(frequency.QuadPart);
  const double msPerFrame = o.frames > 0 ? ms * static_cast<double>(spent.QuadPart) / o.frames : 0;
  const double fastestMs = o.frames > 0 ? ms * static_cast<double>(fastest) : 0;
  std::printf("name=%s check=%d create=%d frames=%d failed=%d ms_per_frame=%.3f fastest_ms=%.3f\n",
              name, static_cast<int>(checked), static_cast<int>(created), o.frames, failed,
              msPerFrame, fastestMs);
  surface2->Release();
  surface->Release();
  dd->Release();
  FreeLibrary(module);
  return 0;
}
