/*
 * Implements DirectDraw-style objects and surfaces in plain memory under the calling thread's host
 * context. Each entry point takes that context's object lock and checks its pointer against the
 * table of live objects with detail::Live before touching fields. MakeSurface is the one path that
 * allocates pixels, for both CreateSurface and CreateHostSurface. Lock, Blt and SetSurfaceDesc
 * work through a surface's pixels and pitch, which SetSurfaceDesc may point at caller memory. The
 * locked flag and an open device context keep a busy surface from being blitted, locked again or
 * relocated.
 */
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gdi_objects.h"
#include "lw/faults.h"

namespace lw {
namespace {

using detail::Kind;
using detail::ContextMutex;

// These counters are process-wide atomics, not per host context, so they count objects of every
// context and are read without any context lock.
std::atomic<std::size_t> gSurfacesLive{0};  // process-wide counts, for tests
std::atomic<std::size_t> gDirectDrawsLive{0};
std::atomic<std::size_t> gCreateSurfaceCalls{0};

// The layout a surface description's pixel format asks for; false when it is none of ours.
bool LayoutFromPixelFormat(const DDPIXELFORMAT& pf, DisplayMode* layout) {
  if (pf.dwRGBBitCount == 16) {
    // A 16-bit layout is chosen by its green mask alone; the red and blue masks are not checked,
    // so green 0x07E0 gives Rgb565 and 0x03E0 gives Rgb555.
    if (pf.dwGBitMask != kGreenMask555 && pf.dwGBitMask != kGreenMask565) return false;
    *layout = pf.dwGBitMask == kGreenMask555 ? DisplayMode::Rgb555 : DisplayMode::Rgb565;
    return true;
  }
  if (pf.dwRGBBitCount == 32 && pf.dwRBitMask == kRedMask888 && pf.dwGBitMask == kGreenMask888 &&
      pf.dwBBitMask == kBlueMask888) {
    *layout = DisplayMode::Rgb888;
    return true;
  }
  return false;
}

void FillPixelFormat(DisplayMode layout, DDPIXELFORMAT* pf) {
  *pf = {};
  // dwSize 32 is the pixel format record's size in the host's ABI; the bit count defaults to 16
  // and only the 32-bit branch overwrites it.
  pf->dwSize = 32;
  pf->dwFlags = DDPF_RGB;
  pf->dwRGBBitCount = 16;
  if (layout == DisplayMode::Rgb888) {
    pf->dwRGBBitCount = 32;
    pf->dwRBitMask = kRedMask888;
    pf->dwGBitMask = kGreenMask888;
    pf->dwBBitMask = kBlueMask888;
  } else if (layout == DisplayMode::Rgb555) {
    pf->dwRBitMask = 0x7C00;
    pf->dwGBitMask = kGreenMask555;
    pf->dwBBitMask = 0x001F;
  } else {
    pf->dwRBitMask = 0xF800;
    pf->dwGBitMask = kGreenMask565;
    pf->dwBBitMask = 0x001F;
  }
}

// Requires ContextMutex. Makes a surface of width x height with the given pitch
// (0: packed); zero sides give a degenerate surface whose memory is still valid.
HRESULT MakeSurface(DisplayMode layout, DWORD width, DWORD height, LONG pitch, Surface** out) {
  // The pixel cap is tighter than the two side limits: 16384 by 4096 is exactly 8192 x 8192 pixels
  // and passes, while 16384 by 4097 is refused.
  if (width > kMaxSurfaceSide || height > kMaxSurfaceSide ||
      static_cast<std::size_t>(width) * height > kMaxSurfacePixels)
    return DDERR_INVALIDPARAMS;
  const auto bytes = static_cast<LONG>(BytesPerPixel(layout));
  const LONG packed = static_cast<LONG>(width) * bytes;
  // A pitch of 0 means packed rows: 100 pixels of Rgb565 give 200 bytes.
  if (pitch == 0) pitch = packed;
  // The cap is 16384 x 8 = 131072 bytes per row.
  if (pitch < packed || pitch % bytes != 0 || pitch > static_cast<LONG>(kMaxSurfaceSide * 8))
    return DDERR_INVALIDPARAMS;
  // Counted after validation but before the fault check, so a create failed by an injected fault
  // still counts as a call.
  ++gCreateSurfaceCalls;
  if (TakeFault(Fault::CreateSurface)) return DDERR_OUTOFMEMORY;
  std::size_t total = static_cast<std::size_t>(pitch) * height;
  // Round up to whole cache lines and never below one, so memory is never null and
  // vector loads of the last row stay inside the allocation.
  std::size_t allocated = std::max<std::size_t>(64, (total + 63) / 64 * 64);
  // With 0 by 0 the total is 0 and 64 bytes are allocated; 130 bytes round up to 192.
  auto* memory = AlignedAlloc(64, allocated);
  if (memory == nullptr) return DDERR_OUTOFMEMORY;
  // Black: at 32 bits with the fourth byte set, as every pixel the layer makes.
  if (layout == DisplayMode::Rgb888)
    std::fill_n(reinterpret_cast<std::uint32_t*>(memory), allocated / 4, kOpaque32);
  else
    std::memset(memory, 0, allocated);
  auto* s = new Surface;
  s->width = width;
  s->height = height;
  s->pitch = pitch;
  // ownPitch keeps the pitch of the surface's own memory so SetSurfaceDesc can restore it after
  // caller memory is released.
  s->ownPitch = pitch;
  s->layout = layout;
  // The surface owns this block for its whole life; pixels starts at it but SetSurfaceDesc may
  // point it elsewhere.
  s->memory.reset(memory);
  s->pixels = memory;
  detail::Register(s);
  ++gSurfacesLive;
  *out = s;
  return DD_OK;
}

bool RectInside(const RECT* r, const Surface* s) {
  // Right and bottom are exclusive, so an empty rectangle passes; left and top are checked first,
  // so right and bottom are not negative when cast.
  return r->left >= 0 && r->top >= 0 && r->left <= r->right && r->top <= r->bottom &&
         static_cast<DWORD>(r->right) <= s->width && static_cast<DWORD>(r->bottom) <= s->height;
}

std::uint32_t ConvertPixel(std::uint32_t p, DisplayMode from, DisplayMode to) {
  if (from == to) return p;
  if (from == DisplayMode::Rgb565 && to == DisplayMode::Rgb555)  // drop green's lowest bit
    return ((p & 0xF800) >> 1) | ((p & 0x07C0) >> 1) | (p & 0x1F);
  if (from == DisplayMode::Rgb555 && to == DisplayMode::Rgb565) {
    // green's new lowest bit repeats its top bit
    const std::uint32_t g = (p >> 5) & 0x1F;
    // Green 0x1F becomes 0x3F: (0x1F << 6) is 0x7C0, plus bit 5 from the top bit, giving 0x07E0.
    return ((p & 0x7C00) << 1) | (g << 6) | ((g >> 4) << 5) | (p & 0x1F);
  }
  unsigned r, g, b;  // to or from 32 bits: through 8-bit channels
  UnpackPixel(p, from, &r, &g, &b);
  // Any conversion to the 32-bit layout gets its fourth byte set by PackPixel.
  return PackPixel(r, g, b, to);
}

// Size, pitch, pixel format and caps of a surface, as a lock or a query reports them.
void Describe(const Surface& s, DDSURFACEDESC* desc) {
  // dwSize and lpSurface are left to the caller: each caller has checked dwSize and sets lpSurface
  // itself.
  desc->dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PITCH | DDSD_PIXELFORMAT;
  desc->dwWidth = s.width;
  desc->dwHeight = s.height;
  desc->lPitch = s.pitch;
  FillPixelFormat(s.layout, &desc->ddpfPixelFormat);
  desc->ddsCaps.dwCaps = DDSCAPS_SYSTEMMEMORY;
}

}  // namespace

std::uint32_t PackPixel(unsigned r, unsigned g, unsigned b, DisplayMode layout) {
  // The low bits of each channel are dropped: r = 255 gives 0x1F in both 16-bit layouts.
  if (layout == DisplayMode::Rgb888) return r | (g << 8) | (b << 16) | kOpaque32;
  if (layout == DisplayMode::Rgb555) return ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
  return ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
}

void UnpackPixel(std::uint32_t p, DisplayMode layout, unsigned* r, unsigned* g, unsigned* b) {
  // The top bits repeat into the freed low bits so full scale maps to 255: 0x1F gives 0xFF and
  // 0x10 gives 0x84.
  auto widen5 = [](unsigned v) { return (v << 3) | (v >> 2); };
  if (layout == DisplayMode::Rgb888) {
    *r = p & 0xFF;
    *g = (p >> 8) & 0xFF;
    *b = (p >> 16) & 0xFF;
  } else if (layout == DisplayMode::Rgb555) {
    *r = widen5((p >> 10) & 0x1F);
    *g = widen5((p >> 5) & 0x1F);
    *b = widen5(p & 0x1F);
  } else {
    const unsigned g6 = (p >> 5) & 0x3F;
    *r = widen5((p >> 11) & 0x1F);
    *g = (g6 << 2) | (g6 >> 4);
    *b = widen5(p & 0x1F);
  }
}

HRESULT CreateDirectDraw(DisplayMode mode, DirectDraw** out) {
  if (out == nullptr) return DDERR_INVALIDPARAMS;
  // Rejects values cast into the enum that are none of its three members.
  if (mode != DisplayMode::Rgb565 && mode != DisplayMode::Rgb555 && mode != DisplayMode::Rgb888)
    return DDERR_INVALIDPARAMS;
  std::lock_guard lock(ContextMutex());
  auto* dd = new DirectDraw;
  dd->mode = mode;
  detail::Register(dd);
  ++gDirectDrawsLive;
  *out = dd;
  return DD_OK;
}

HRESULT GetDisplayMode(DirectDraw* dd, DisplayMode* out) {
  std::lock_guard lock(ContextMutex());
  auto* d = detail::Live<DirectDraw>(dd, Kind::DirectDraw);
  if (d == nullptr) return DDERR_INVALIDOBJECT;
  if (out == nullptr) return DDERR_INVALIDPARAMS;
  *out = d->mode;
  return DD_OK;
}

LONG AddRef(DirectDraw* dd) {
  std::lock_guard lock(ContextMutex());
  auto* d = detail::Live<DirectDraw>(dd, Kind::DirectDraw);
  if (d == nullptr) return DDERR_INVALIDOBJECT;
  return ++d->refs;
}

LONG Release(DirectDraw* dd) {
  std::lock_guard lock(ContextMutex());
  auto* d = detail::Live<DirectDraw>(dd, Kind::DirectDraw);
  if (d == nullptr) return DDERR_INVALIDOBJECT;
  // Surfaces made from this object copy only its mode, so they outlive it.
  LONG left = --d->refs;
  if (left == 0) {
    detail::Unregister(d);
    --gDirectDrawsLive;
    delete d;
  }
  return left;
}

HRESULT CreateSurface(DirectDraw* dd, const DDSURFACEDESC* desc, Surface** out, void* outer) {
  // Aggregation is not supported: outer must be null.
  if (desc == nullptr || out == nullptr || outer != nullptr) return DDERR_INVALIDPARAMS;
  std::lock_guard lock(ContextMutex());
  auto* d = detail::Live<DirectDraw>(dd, Kind::DirectDraw);
  if (d == nullptr) return DDERR_INVALIDOBJECT;
  if (desc->dwSize != kSurfaceDescSize) return DDERR_INVALIDPARAMS;
  if ((desc->dwFlags & (DDSD_WIDTH | DDSD_HEIGHT)) != (DDSD_WIDTH | DDSD_HEIGHT))
    return DDERR_INVALIDPARAMS;
  // Unlike CreateHostSurface, a zero side is refused here.
  if (desc->dwWidth == 0 || desc->dwHeight == 0) return DDERR_INVALIDPARAMS;
  DisplayMode layout = d->mode;
  if (desc->dwFlags & DDSD_PIXELFORMAT) {
    if (!LayoutFromPixelFormat(desc->ddpfPixelFormat, &layout)) return DDERR_UNSUPPORTED;
  }
  LONG pitch = (desc->dwFlags & DDSD_PITCH) ? desc->lPitch : 0;
  // With DDSD_PITCH the caller's pitch must be positive; without it 0 asks MakeSurface for packed
  // rows.
  if ((desc->dwFlags & DDSD_PITCH) && pitch <= 0) return DDERR_INVALIDPARAMS;
  return MakeSurface(layout, desc->dwWidth, desc->dwHeight, pitch, out);
}

HRESULT CreateHostSurface(DirectDraw* dd, DWORD width, DWORD height, LONG pitch,
                          Surface** out) {
  // A pitch of 0 means packed rows; a negative one is refused.
  if (out == nullptr || pitch < 0) return DDERR_INVALIDPARAMS;
  std::lock_guard lock(ContextMutex());
  auto* d = detail::Live<DirectDraw>(dd, Kind::DirectDraw);
  if (d == nullptr) return DDERR_INVALIDOBJECT;
  return MakeSurface(d->mode, width, height, pitch, out);
}

// The flags are ignored, so DDBLT_WAIT-style flags change nothing.
HRESULT Lock(Surface* surface, const RECT* rect, DDSURFACEDESC* desc, DWORD /*flags*/,
             void* event) {
  std::lock_guard lock(ContextMutex());
  auto* s = detail::Live<Surface>(surface, Kind::Surface);
  if (s == nullptr) return DDERR_INVALIDOBJECT;
  if (desc == nullptr || desc->dwSize != kSurfaceDescSize || event != nullptr)
    return DDERR_INVALIDPARAMS;
  if (rect != nullptr && !RectInside(rect, s)) return DDERR_INVALIDPARAMS;
  // A lock and a device context exclude each other and a second lock fails.
  if (s->locked || s->dc != nullptr) return DDERR_SURFACEBUSY;
  // The fault is taken only after every other check, so only otherwise valid locks consume
  // injected faults.
  if (TakeFault(Fault::Lock)) return DDERR_SURFACEBUSY;
  s->locked = true;
  Describe(*s, desc);
  desc->dwFlags |= DDSD_LPSURFACE;
  std::uint8_t* base = s->pixels;
  if (rect != nullptr)
    base += static_cast<std::size_t>(rect->top) * s->pitch + static_cast<std::size_t>(rect->left) * s->bytesPerPixel();
  desc->lpSurface = base;
  return DD_OK;
}

HRESULT SetSurfaceDesc(Surface* surface, const DDSURFACEDESC* desc, DWORD flags) {
  std::lock_guard lock(ContextMutex());
  auto* s = detail::Live<Surface>(surface, Kind::Surface);
  if (s == nullptr) return DDERR_INVALIDOBJECT;
  // Only DDSD_LPSURFACE and DDSD_PITCH may be set, and DDSD_LPSURFACE must be.
  if (desc == nullptr || desc->dwSize != kSurfaceDescSize || flags != 0 ||
      !(desc->dwFlags & DDSD_LPSURFACE) || (desc->dwFlags & ~(DDSD_LPSURFACE | DDSD_PITCH)))
    return DDERR_INVALIDPARAMS;
  if (s->locked || s->dc != nullptr) return DDERR_SURFACEBUSY;
  // A null lpSurface returns to the surface's own memory and pitch, which were kept; a pitch with
  // it is refused.
  if (desc->lpSurface == nullptr) {
    if (desc->dwFlags & DDSD_PITCH) return DDERR_INVALIDPARAMS;
    s->pixels = s->memory.get();
    s->pitch = s->ownPitch;
    return DD_OK;
  }
  const auto bytes = static_cast<LONG>(s->bytesPerPixel());
  const LONG packed = static_cast<LONG>(s->width) * bytes;
  const LONG pitch = (desc->dwFlags & DDSD_PITCH) ? desc->lPitch : packed;
  // The caller's memory must be aligned to the pixel size, as the 16- and 32-bit loads and fills
  // on it assume.
  if (pitch < packed || pitch % bytes != 0 || pitch > static_cast<LONG>(kMaxSurfaceSide * 8) ||
      reinterpret_cast<std::uintptr_t>(desc->lpSurface) % bytes != 0)
    return DDERR_INVALIDPARAMS;
  // Only the pointer is kept; nothing is copied, and the surface's own memory stays allocated for
  // a later switch back.
  s->pixels = static_cast<std::uint8_t*>(desc->lpSurface);
  s->pitch = pitch;
  return DD_OK;
}

HRESULT GetSurfaceDesc(Surface* surface, DDSURFACEDESC* desc) {
  std::lock_guard lock(ContextMutex());
  auto* s = detail::Live<Surface>(surface, Kind::Surface);
  if (s == nullptr) return DDERR_INVALIDOBJECT;
  if (desc == nullptr || desc->dwSize != kSurfaceDescSize) return DDERR_INVALIDPARAMS;
  Describe(*s, desc);
  desc->lpSurface = nullptr;
  return DD_OK;
}

HRESULT Unlock(Surface* surface, void* /*rect*/) {
  std::lock_guard lock(ContextMutex());
  auto* s = detail::Live<Surface>(surface, Kind::Surface);
  if (s == nullptr) return DDERR_INVALIDOBJECT;
  if (!s->locked) return DDERR_NOTLOCKED;
  s->locked = false;
  return DD_OK;
}

HRESULT Blt(Surface* dst, const RECT* dstRect, Surface* src, const RECT* srcRect, DWORD flags,
            const DDBLTFX* fx) {
  std::lock_guard lock(ContextMutex());
  auto* d = detail::Live<Surface>(dst, Kind::Surface);
  if (d == nullptr) return DDERR_INVALIDOBJECT;
  // The destination is checked before the fill branch, so a colour fill also refuses a locked
  // surface or one with a device context.
  if (d->locked || d->dc != nullptr) return DDERR_SURFACEBUSY;
  RECT dr = dstRect ? *dstRect : RECT{0, 0, static_cast<LONG>(d->width), static_cast<LONG>(d->height)};
  if (!RectInside(&dr, d)) return DDERR_INVALIDPARAMS;
  const DWORD dw = static_cast<DWORD>(dr.right - dr.left);
  const DWORD dh = static_cast<DWORD>(dr.bottom - dr.top);

  const DWORD bytes = d->bytesPerPixel();
  if (flags & DDBLT_COLORFILL) {
    // The fill colour is stored as given, without conversion; 16-bit surfaces take its low 16
    // bits. No source is read.
    if (fx == nullptr || fx->dwSize != kBltFxSize) return DDERR_INVALIDPARAMS;
    for (DWORD y = 0; y < dh; ++y) {
      std::uint8_t* row = d->Row(dr.top + y) + std::size_t{bytes} * dr.left;
      if (bytes == 4)
        std::fill_n(reinterpret_cast<std::uint32_t*>(row), dw, fx->dwFillColor);
      else
        std::fill_n(reinterpret_cast<std::uint16_t*>(row), dw, static_cast<std::uint16_t>(fx->dwFillColor));
    }
    return DD_OK;
  }

  auto* s = detail::Live<Surface>(src, Kind::Surface);
  // A null source is a parameter error, while a stale or foreign one is an invalid object.
  if (s == nullptr) return src == nullptr ? DDERR_INVALIDPARAMS : DDERR_INVALIDOBJECT;
  if (s->locked || s->dc != nullptr) return DDERR_SURFACEBUSY;
  RECT sr = srcRect ? *srcRect : RECT{0, 0, static_cast<LONG>(s->width), static_cast<LONG>(s->height)};
  if (!RectInside(&sr, s)) return DDERR_INVALIDPARAMS;
  const DWORD sw = static_cast<DWORD>(sr.right - sr.left);
  const DWORD sh = static_cast<DWORD>(sr.bottom - sr.top);
  // An empty destination succeeds without reading the source; an empty source with a non-empty
  // destination is refused.
  if (dw == 0 || dh == 0) return DD_OK;
  if (sw == 0 || sh == 0) return DDERR_INVALIDPARAMS;
  const DWORD sourceBytes = s->bytesPerPixel();

  // A blit of a surface onto itself reads from a copy of the source rows.
  std::vector<std::uint8_t> copy;
  const std::size_t sourceRowBytes = std::size_t{sw} * sourceBytes;
  auto sourceRow = [&](DWORD y) -> const std::uint8_t* {
    return s->Row(sr.top + y) + std::size_t{sourceBytes} * sr.left;
  };
  // Only a blit of a surface onto itself copies the source rectangle first, so overlapping
  // rectangles read the pixels as they were before the blit.
  if (s == d) {
    copy.resize(sourceRowBytes * sh);
    for (DWORD y = 0; y < sh; ++y) std::memcpy(&copy[y * sourceRowBytes], sourceRow(y), sourceRowBytes);
  }
  auto readRow = [&](DWORD y) -> const std::uint8_t* {
    return copy.empty() ? sourceRow(y) : &copy[y * sourceRowBytes];
  };
  auto targetRow = [&](DWORD y) { return d->Row(dr.top + y) + std::size_t{bytes} * dr.left; };

  const bool sameLayout = s->layout == d->layout;
  // Same size and layout is a plain row copy with no per-pixel work.
  if (sw == dw && sh == dh && sameLayout) {
    for (DWORD y = 0; y < dh; ++y) std::memcpy(targetRow(y), readRow(y), std::size_t{dw} * bytes);
    return DD_OK;
  }
  // Nearest neighbour: destination pixel x takes source pixel x * sw / dw. The column
  // map is worked out once per blit; a destination row repeating the source row of the
  // row above is copied from it.
  std::vector<DWORD> column(dw);
  // With sw 2 and dw 4 the column map is 0, 0, 1, 1.
  for (DWORD x = 0; x < dw; ++x) column[x] = static_cast<DWORD>(std::uint64_t{x} * sw / dw);
  // sh is never a valid source row, so the first row is always computed.
  DWORD previousSource = sh;  // none yet
  for (DWORD y = 0; y < dh; ++y) {
    const auto sourceY = static_cast<DWORD>(std::uint64_t{y} * sh / dh);
    std::uint8_t* out = targetRow(y);
    if (sourceY == previousSource) {
      // The destination row above already holds this source row converted, so copying it skips the
      // conversion; with sh 2 and dh 4, rows 1 and 3 are copied.
      std::memcpy(out, targetRow(y - 1), std::size_t{dw} * bytes);
      continue;
    }
    previousSource = sourceY;
    const std::uint8_t* in = readRow(sourceY);
    for (DWORD x = 0; x < dw; ++x)
      StorePixel(out + std::size_t{x} * bytes, bytes,
                 ConvertPixel(LoadPixel(in + std::size_t{column[x]} * sourceBytes, sourceBytes),
                              s->layout, d->layout));
  }
  return DD_OK;
}

LONG AddRef(Surface* surface) {
  std::lock_guard lock(ContextMutex());
  auto* s = detail::Live<Surface>(surface, Kind::Surface);
  if (s == nullptr) return DDERR_INVALIDOBJECT;
  return ++s->refs;
}

LONG Release(Surface* surface) {
  std::lock_guard lock(ContextMutex());
  auto* s = detail::Live<Surface>(surface, Kind::Surface);
  if (s == nullptr) return DDERR_INVALIDOBJECT;
  LONG left = --s->refs;
  if (left == 0) {
    // Drops any device context still open on the surface before the surface goes.
    DropSurfaceDC(s);  // a context still out goes with its surface
    detail::Unregister(s);
    --gSurfacesLive;
    delete s;
  }
  return left;
}

DWORD HandleOf(const DirectDraw* dd) {
  std::lock_guard lock(ContextMutex());
  auto* d = detail::Find(dd, Kind::DirectDraw);
  // A pointer not found as a surface or DirectDraw gives 0, which is never a handle.
  return d ? d->handle : 0;
}

DWORD HandleOf(const Surface* surface) {
  std::lock_guard lock(ContextMutex());
  auto* s = detail::Find(surface, Kind::Surface);
  return s ? s->handle : 0;
}

DirectDraw* DirectDrawFromHandle(DWORD handle) {
  std::lock_guard lock(ContextMutex());
  // Looks only in the calling thread's context, so a handle from another instance gives null.
  return static_cast<DirectDraw*>(detail::FindHandle(handle, Kind::DirectDraw));
}

Surface* SurfaceFromHandle(DWORD handle) {
  std::lock_guard lock(ContextMutex());
  return static_cast<Surface*>(detail::FindHandle(handle, Kind::Surface));
}

std::size_t LiveSurfaceCount() {
  // Read without the context lock: the counts are atomics shared by every context.
  return gSurfacesLive;
}
std::size_t LiveDirectDrawCount() {
  return gDirectDrawsLive;
}
std::size_t CreateSurfaceCallCount() {
  return gCreateSurfaceCalls;
}

}  // namespace lw
