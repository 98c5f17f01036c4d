// DirectDraw surfaces and objects through ddraw.dll's COM interfaces. The records the
// plug-ins fill are the platform's own; each call copies them into the SDK's record of
// this build's size (108 bytes for DDSURFACEDESC in the 32-bit DLLs, 120 in 64-bit ones,
// whose Lock refuses the 32-bit size).
#include <cstring>

#include "win32.h"

namespace lw {
namespace {

// VirtualQuery describes the region holding p; the read is allowed only when that region is
// committed, carries some read protection without guard or no-access bits, and the whole read ends
// inside it. For example, with size 8 and p four bytes before the region's end, the check fails
// because the read would reach a region this query did not describe.
bool Readable(const void* p, std::size_t size) {
  MEMORY_BASIC_INFORMATION info{};
  if (VirtualQuery(p, &info, sizeof info) != sizeof info || info.State != MEM_COMMIT) return false;
  constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                              PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
  if ((info.Protect & kReadable) == 0 || (info.Protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0)
    return false;
  const auto end = reinterpret_cast<std::uintptr_t>(info.BaseAddress) + info.RegionSize;
  return reinterpret_cast<std::uintptr_t>(p) + size <= end;
}

::DDSURFACEDESC ToReal(const DDSURFACEDESC& d) {
  ::DDSURFACEDESC r{};
  // The size tag is this build's, since ddraw checks it; fields not copied stay zero from the
  // value-initialisation.
  r.dwSize = sizeof r;
  r.dwFlags = d.dwFlags;
  r.dwHeight = d.dwHeight;
  r.dwWidth = d.dwWidth;
  r.lPitch = d.lPitch;
  r.ddsCaps.dwCaps = d.ddsCaps.dwCaps;
  const DDPIXELFORMAT& f = d.ddpfPixelFormat;
  // The nested pixel format carries its own size tag as well.
  r.ddpfPixelFormat.dwSize = sizeof r.ddpfPixelFormat;
  r.ddpfPixelFormat.dwFlags = f.dwFlags;
  r.ddpfPixelFormat.dwFourCC = f.dwFourCC;
  r.ddpfPixelFormat.dwRGBBitCount = f.dwRGBBitCount;
  r.ddpfPixelFormat.dwRBitMask = f.dwRBitMask;
  r.ddpfPixelFormat.dwGBitMask = f.dwGBitMask;
  r.ddpfPixelFormat.dwBBitMask = f.dwBBitMask;
  r.ddpfPixelFormat.dwRGBAlphaBitMask = f.dwRGBAlphaBitMask;
  return r;
}

void FromReal(const ::DDSURFACEDESC& r, DDSURFACEDESC* d) {
  // The caller's size tag survives the reset. Zeroing clears every field not copied back below.
  const DWORD size = d->dwSize;
  *d = {};
  d->dwSize = size;
  d->dwFlags = r.dwFlags;
  d->dwHeight = r.dwHeight;
  d->dwWidth = r.dwWidth;
  d->lPitch = r.lPitch;
  // This address is the only way a Lock caller learns where the pixels are.
  d->lpSurface = r.lpSurface;
  d->ddsCaps.dwCaps = r.ddsCaps.dwCaps;
  DDPIXELFORMAT& f = d->ddpfPixelFormat;
  f.dwSize = sizeof f;
  f.dwFlags = r.ddpfPixelFormat.dwFlags;
  f.dwFourCC = r.ddpfPixelFormat.dwFourCC;
  f.dwRGBBitCount = r.ddpfPixelFormat.dwRGBBitCount;
  f.dwRBitMask = r.ddpfPixelFormat.dwRBitMask;
  f.dwGBitMask = r.ddpfPixelFormat.dwGBitMask;
  f.dwBBitMask = r.ddpfPixelFormat.dwBBitMask;
  f.dwRGBAlphaBitMask = r.ddpfPixelFormat.dwRGBAlphaBitMask;
}

::RECT* ToReal(const RECT* in, ::RECT* out) {
  // A null rectangle stays null. Otherwise `out` is filled and returned, so it must outlive the
  // call that reads it.
  if (in == nullptr) return nullptr;
  *out = {in->left, in->top, in->right, in->bottom};
  return out;
}

// This is the same vtable test that DirectDraw objects pass, so it does not tell a surface from a
// DirectDraw object.
bool Valid(Surface* s) { return win32::IsDirectDrawObject(s); }

}  // namespace

bool win32::IsDirectDrawObject(const void* object) {
  // Only one pointer's width has to be readable: the vtable pointer is the only thing read here.
  if (object == nullptr || !Readable(object, sizeof(void*))) return false;
  const void* vtable = *static_cast<const void* const*>(object);
  HMODULE owner = nullptr;
  // FROM_ADDRESS finds the module that contains the vtable. UNCHANGED_REFCOUNT leaves that
  // module's load count alone, so nothing needs to be freed afterwards.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(vtable), &owner))
    return false;
  // If ddraw.dll is not loaded, GetModuleHandleW returns null; the non-null check then keeps a
  // null owner from matching.
  return owner != nullptr && owner == GetModuleHandleW(L"ddraw.dll");
}

DirectDraw* DirectDrawFromHandle(HostValue value) {
  auto* object = reinterpret_cast<IUnknown*>(value);
  if (!win32::IsDirectDrawObject(object)) return nullptr;
  // A surface's vtable lies in ddraw.dll too: only a DirectDraw object answers this.
  IDirectDraw* dd = nullptr;
  if (FAILED(object->QueryInterface(IID_IDirectDraw, reinterpret_cast<void**>(&dd))) || dd == nullptr)
    return nullptr;
  // This balances the reference that QueryInterface added.
  dd->Release();  // the host keeps the object alive; the plug-in holds no reference
  return reinterpret_cast<DirectDraw*>(dd);
}

HRESULT CreateSurface(DirectDraw* dd, const DDSURFACEDESC* desc, Surface** out, void* outer) {
  if (!win32::IsDirectDrawObject(dd) || desc == nullptr || out == nullptr) return DDERR_INVALIDPARAMS;
  // A record whose size tag differs from the platform's is refused before any of its fields are
  // copied.
  if (desc->dwSize != kSurfaceDescSize) return DDERR_INVALIDPARAMS;
  ::DDSURFACEDESC real = ToReal(*desc);
  IDirectDrawSurface* surface = nullptr;
  const ::HRESULT hr = win32::Real(dd)->CreateSurface(&real, &surface, static_cast<IUnknown*>(outer));
  *out = SUCCEEDED(hr) ? reinterpret_cast<Surface*>(surface) : nullptr;
  return hr;
}

HRESULT Lock(Surface* surface, const RECT* rect, DDSURFACEDESC* desc, DWORD flags, void* event) {
  if (!Valid(surface) || desc == nullptr || desc->dwSize != kSurfaceDescSize)
    return DDERR_INVALIDPARAMS;
  ::DDSURFACEDESC real{};
  // Only the size tag goes in; the caller's description is written after a successful lock, and is
  // left as it was on failure.
  real.dwSize = sizeof real;
  ::RECT r;
  // `r` is read only when `rect` is non-null, since ToReal then fills it.
  const ::HRESULT hr = win32::Real(surface)->Lock(ToReal(rect, &r), &real, flags, event);
  if (SUCCEEDED(hr)) FromReal(real, desc);
  return hr;
}

HRESULT GetSurfaceDesc(Surface* surface, DDSURFACEDESC* desc) {
  if (!Valid(surface) || desc == nullptr || desc->dwSize != kSurfaceDescSize)
    return DDERR_INVALIDPARAMS;
  ::DDSURFACEDESC real{};
  real.dwSize = sizeof real;
  const ::HRESULT hr = win32::Real(surface)->GetSurfaceDesc(&real);
  if (SUCCEEDED(hr)) FromReal(real, desc);
  // lpSurface is cleared after the copy whatever hr is, so a pixel address comes only from Lock.
  desc->lpSurface = nullptr;
  return hr;
}

HRESULT Unlock(Surface* surface, void* rect) {
  if (!Valid(surface)) return DDERR_INVALIDPARAMS;
  return win32::Real(surface)->Unlock(rect);
}

HRESULT Blt(Surface* dst, const RECT* dstRect, Surface* src, const RECT* srcRect, DWORD flags,
            const DDBLTFX* fx) {
  // A null source is allowed and passes through as null; only a non-null one is checked.
  if (!Valid(dst) || (src != nullptr && !Valid(src))) return DDERR_INVALIDPARAMS;
  ::DDBLTFX realFx{};
  realFx.dwSize = sizeof realFx;
  if (fx != nullptr) {
    // Only three fields of a correctly tagged record are carried; the rest of realFx stays zero.
    if (fx->dwSize != kBltFxSize) return DDERR_INVALIDPARAMS;
    realFx.dwDDFX = fx->dwDDFX;
    realFx.dwROP = fx->dwROP;
    realFx.dwFillColor = fx->dwFillColor;
  }
  ::RECT d, s;
  return win32::Real(dst)->Blt(ToReal(dstRect, &d), win32::Real(src), ToReal(srcRect, &s), flags,
                               fx != nullptr ? &realFx : nullptr);
}

HRESULT GetDC(Surface* surface, HDC* out) {
  if (!Valid(surface) || out == nullptr) return DDERR_INVALIDPARAMS;
  ::HDC dc = nullptr;
  const ::HRESULT hr = win32::Real(surface)->GetDC(&dc);
  *out = SUCCEEDED(hr) ? win32::Ours(dc) : nullptr;
  return hr;
}

HRESULT ReleaseDC(Surface* surface, HDC dc) {
  if (!Valid(surface)) return DDERR_INVALIDPARAMS;
  return win32::Real(surface)->ReleaseDC(win32::Real(dc));
}

LONG AddRef(Surface* surface) {
  // An invalid surface yields DDERR_INVALIDOBJECT, a negative value that no reference count takes.
  return Valid(surface) ? static_cast<LONG>(win32::Real(surface)->AddRef()) : DDERR_INVALIDOBJECT;
}

LONG Release(Surface* surface) {
  return Valid(surface) ? static_cast<LONG>(win32::Real(surface)->Release()) : DDERR_INVALIDOBJECT;
}

LONG AddRef(DirectDraw* dd) {
  return win32::IsDirectDrawObject(dd) ? static_cast<LONG>(win32::Real(dd)->AddRef())
                                       : DDERR_INVALIDOBJECT;
}

LONG Release(DirectDraw* dd) {
  return win32::IsDirectDrawObject(dd) ? static_cast<LONG>(win32::Real(dd)->Release())
                                       : DDERR_INVALIDOBJECT;
}

}  // namespace lw
