// The Windows SDK headers for the backend's sources, included after the platform's own
// headers (whose names they would otherwise rewrite through their macros), and the
// conversions between the platform's opaque handles and the real ones.
#pragma once
#include "lw/platform.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <ddraw.h>
#include <mmsystem.h>

// <windows.h> maps these names to their ANSI variants; the platform defines its own.
#undef RegCreateKeyEx
#undef RegQueryValueEx

namespace lw::win32 {

// The platform's opaque pointer types name the real objects directly.
inline IDirectDraw* Real(DirectDraw* dd) { return reinterpret_cast<IDirectDraw*>(dd); }
inline IDirectDrawSurface* Real(Surface* s) { return reinterpret_cast<IDirectDrawSurface*>(s); }
inline ::HDC Real(lw::HDC dc) { return reinterpret_cast<::HDC>(dc); }
inline ::HBITMAP Real(lw::HBITMAP b) { return reinterpret_cast<::HBITMAP>(b); }
inline ::HGLRC Real(lw::HGLRC c) { return reinterpret_cast<::HGLRC>(c); }
inline lw::HDC Ours(::HDC dc) { return reinterpret_cast<lw::HDC>(dc); }
inline lw::HBITMAP Ours(::HBITMAP b) { return reinterpret_cast<lw::HBITMAP>(b); }
inline lw::HGLRC Ours(::HGLRC c) { return reinterpret_cast<lw::HGLRC>(c); }

// True when `object` points at readable memory whose first word is a vtable inside
// ddraw.dll: a value read from the registry or handed over by a host is followed only
// then, so a stale or made-up value gives an error instead of a fault.
bool IsDirectDrawObject(const void* object);

}  // namespace lw::win32
