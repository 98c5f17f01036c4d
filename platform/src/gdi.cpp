/*
 * Implements a small set of GDI calls over the program's surfaces. Screen, memory and surface
 * device contexts are created and registered here, and bitmaps are allocated zeroed and selected
 * into memory contexts. BitBlt clips a memory context's bitmap against a surface and converts it
 * row by row into the surface's 16- or 32-bit layout. The conversions use AVX2 where the processor
 * reports it, with scalar loops finishing each row. The handle-taking calls lock ContextMutex,
 * look handles up through detail::Live and fail where it gives null; live counts of contexts and
 * bitmaps are kept for tests.
 */
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "gdi_objects.h"
#include "lw/faults.h"

namespace lw {
namespace {

using detail::Kind;
using detail::ContextMutex;

// The depth new contexts start with and that CreateCompatibleDC(nullptr) uses. Only
// SetDisplayDepth changes it, and only to a value IsDepth accepts; it is atomic so it can be read
// without the mutex.
std::atomic<int> gDisplayDepth{32};
std::atomic<std::size_t> gContextsLive{0};  // process-wide counts, for tests
std::atomic<std::size_t> gBitmapsLive{0};

DeviceContext* LiveDC(HDC dc) { return detail::Live<DeviceContext>(dc, Kind::DeviceContext); }
Bitmap* LiveBitmap(HBITMAP b) { return detail::Live<Bitmap>(b, Kind::Bitmap); }

// Every caller holds ContextMutex. The depth set here is a default that CreateCompatibleDC and
// GetDC overwrite.
DeviceContext* NewDC(DeviceContext::Type type) {
  auto* dc = new DeviceContext(type);
  dc->bitsPerPixel = gDisplayDepth.load();
  detail::Register(dc);
  ++gContextsLive;
  return dc;
}

// Clearing the bitmap's selectedInto is what lets DeleteObject or another SelectObject take the
// bitmap afterwards, since both refuse a bitmap still selected elsewhere. The caller holds
// ContextMutex.
void DeleteDCObject(DeviceContext* dc) {
  if (dc->bitmap != nullptr) dc->bitmap->selectedInto = nullptr;
  detail::Unregister(dc);
  --gContextsLive;
  delete dc;
}

bool IsDepth(int bits) { return bits == 8 || bits == 16 || bits == 24 || bits == 32; }

// The 16-bit layout a bitmap header asks for, or false when it is not one we draw.
bool BitmapLayout(const BITMAPINFO* info, UINT usage, DisplayMode* layout16) {
  // layout16 is written only on the DIB_RGB_COLORS path, so with DIB_PAL_COLORS the caller's
  // default stays.
  const BITMAPINFOHEADER& h = info->bmiHeader;
  if (h.biSize != sizeof(BITMAPINFOHEADER) || h.biPlanes != 1) return false;
  if (h.biWidth <= 0 || h.biHeight <= 0 || static_cast<DWORD>(h.biWidth) > kMaxSurfaceSide ||
      static_cast<DWORD>(h.biHeight) > kMaxSurfaceSide)
    return false;
  if (!IsDepth(h.biBitCount)) return false;
  if (usage == DIB_PAL_COLORS) return h.biBitCount == 8 && h.biCompression == BI_RGB;
  if (usage != DIB_RGB_COLORS) return false;
  *layout16 = DisplayMode::Rgb555;  // BI_RGB at 16 bits is 5-5-5
  if (h.biCompression == BI_RGB) return true;
  if (h.biCompression != BI_BITFIELDS || h.biBitCount != 16) return false;
  // With BI_BITFIELDS the three colour masks follow the header in bmiColors; memcpy reads them as
  // DWORDs without assuming their alignment.
  DWORD masks[3];
  std::memcpy(masks, info->bmiColors, sizeof masks);
  if (masks[0] == 0xF800 && masks[1] == 0x07E0 && masks[2] == 0x001F) {
    *layout16 = DisplayMode::Rgb565;
    return true;
  }
  return masks[0] == 0x7C00 && masks[1] == 0x03E0 && masks[2] == 0x001F;
}

// 32-bit pixels (0xXXRRGGBB) to a 16-bit layout, keeping each channel's top bits.
template <DisplayMode kLayout>
constexpr std::uint32_t Pack32(std::uint32_t p) {
  // Example at 5-5-5: 0x00FF8040 gives red 31, green 16 and blue 8, which is 0x7E08.
  if (kLayout == DisplayMode::Rgb555)
    return ((p >> 9) & 0x7C00) | ((p >> 6) & 0x03E0) | ((p >> 3) & 0x001F);
  return ((p >> 8) & 0xF800) | ((p >> 5) & 0x07E0) | ((p >> 3) & 0x001F);
}

// A row of 32-bit pixels to 16 bits, eight pixels a step with AVX2 where the
// processor has it; returns how many pixels it did.
#if defined(__x86_64__)
template <DisplayMode kLayout>
__attribute__((target("avx2"))) inline __m256i Pack32Avx2(__m256i p) {
  // The same shifts and masks as Pack32, applied to eight 32-bit pixels at once; each result fits
  // in the low 16 bits of its lane.
  constexpr bool is555 = kLayout == DisplayMode::Rgb555;
  const __m256i r = _mm256_and_si256(_mm256_srli_epi32(p, is555 ? 9 : 8), _mm256_set1_epi32(is555 ? 0x7C00 : 0xF800));
  const __m256i g = _mm256_and_si256(_mm256_srli_epi32(p, is555 ? 6 : 5), _mm256_set1_epi32(is555 ? 0x03E0 : 0x07E0));
  const __m256i b = _mm256_and_si256(_mm256_srli_epi32(p, 3), _mm256_set1_epi32(0x001F));
  return _mm256_or_si256(_mm256_or_si256(r, g), b);
}

// Each step loads sixteen pixels (64 bytes) as two vectors, and the unsigned pack never saturates
// because every packed value is at most 0xFFFF. The packed qwords come out as a0-3, b0-3, a4-7,
// b4-7, and the 0xD8 permutation reorders them to a0-3, a4-7, b0-3, b4-7. The returned x is a
// multiple of 16, and ConvertRow32 converts the pixels from there on.
template <DisplayMode kLayout>
__attribute__((target("avx2"))) int ConvertRow32Avx2(const std::uint8_t* in, std::uint16_t* out, int count) {
  int x = 0;
  for (; x + 16 <= count; x += 16) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + x * 4));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + x * 4 + 32));
    // The pack works within 128-bit lanes; the permutation puts the pixels in order.
    const __m256i packed =
        _mm256_permute4x64_epi64(_mm256_packus_epi32(Pack32Avx2<kLayout>(a), Pack32Avx2<kLayout>(b)), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), packed);
  }
  return x;
}
#endif

// The same with four pixels a step and one 64-bit store, for the rest of the row and
// for processors without AVX2.
template <DisplayMode kLayout>
void ConvertRow32(const std::uint8_t* in, std::uint16_t* out, int count) {
  int x = 0;
#if defined(__x86_64__)
  // The processor check runs once for each layout instantiation.
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) x = ConvertRow32Avx2<kLayout>(in, out, count);
#endif
  for (; x + 4 <= count; x += 4) {
    std::uint32_t p[4];
    // memcpy reads the pixels and writes the four packed results without needing any alignment of
    // in or out.
    std::memcpy(p, in + x * 4, sizeof p);
    const std::uint64_t four = std::uint64_t{Pack32<kLayout>(p[0])} | (std::uint64_t{Pack32<kLayout>(p[1])} << 16) |
                               (std::uint64_t{Pack32<kLayout>(p[2])} << 32) | (std::uint64_t{Pack32<kLayout>(p[3])} << 48);
    std::memcpy(out + x, &four, sizeof four);
  }
  for (; x < count; ++x) {
    std::uint32_t p;
    std::memcpy(&p, in + x * 4, sizeof p);
    out[x] = static_cast<std::uint16_t>(Pack32<kLayout>(p));
  }
}

// One pixel of SwapRedAndBlue.
constexpr std::uint32_t SwappedPixel(std::uint32_t p, std::uint32_t fourth) {
  // Keeps bytes 1 and 3, exchanges bytes 0 and 2, then ORs in `fourth`. For example, 0x00112233
  // becomes 0x00332211 | fourth.
  return (p & 0xFF00FF00u) | ((p >> 16) & 0xFF) | ((p & 0xFF) << 16) | fourth;
}

#if defined(__x86_64__)
// With `streaming`, the stores go past the cache (a frame too large to stay in it, not
// read again soon): they need not fetch the lines they overwrite. The caller fences.
__attribute__((target("avx2"))) std::size_t SwapRedAndBlueAvx2(const std::uint32_t* in, std::uint32_t* out,
                                                               std::size_t count, std::uint32_t fourth,
                                                               bool streaming) {
  // The byte shuffle works only within 128-bit lanes, so the per-pixel 2,1,0,3 pattern is repeated
  // for each half.
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2, 1, 0,
                                         3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
  const __m256i set = _mm256_set1_epi32(static_cast<int>(fourth));
  std::size_t i = 0;
  // Streaming stores need 32-byte aligned addresses. The head loop steps one pixel at a time to
  // reach that alignment, which can only happen when out is already 4-byte aligned; otherwise
  // unaligned ordinary stores are used.
  if (streaming && reinterpret_cast<std::uintptr_t>(out) % 4 == 0) {
    for (; i < count && reinterpret_cast<std::uintptr_t>(out + i) % 32 != 0; ++i)
      out[i] = SwappedPixel(in[i], fourth);
    for (; i + 8 <= count; i += 8) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
      _mm256_stream_si256(reinterpret_cast<__m256i*>(out + i), _mm256_or_si256(_mm256_shuffle_epi8(v, order), set));
    }
    // Fewer than eight pixels may remain; the caller's scalar loop converts them.
    return i;
  }
  for (; i + 8 <= count; i += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_or_si256(_mm256_shuffle_epi8(v, order), set));
  }
  return i;
}
#endif

// The 8-bit channels of pixel `x` of a bitmap row of 24, 16 or 8 bits a pixel (16-bit
// ones widened by bit replication, which a 16-bit surface's truncating pack drops again).
void BitmapChannels(const Bitmap& b, const std::uint8_t* in, int x, unsigned* r, unsigned* g,
                    unsigned* bl) {
  // 24-bit rows store blue, green, red. 8-bit example: 0xFF gives red 0xE0, green 0xE0 and blue
  // 0xC0.
  if (b.bitCount == 24) {
    *bl = in[x * 3];
    *g = in[x * 3 + 1];
    *r = in[x * 3 + 2];
  } else if (b.bitCount == 16) {
    std::uint16_t p;
    std::memcpy(&p, in + x * 2, 2);
    UnpackPixel(p, b.layout16, r, g, bl);
  } else {  // 8 bits: red 3, green 3, blue 2, from the top
    const unsigned p = in[x];
    *r = p & 0xE0;
    *g = (p << 3) & 0xE0;
    *bl = (p << 6) & 0xC0;
  }
}

// One row of a bitmap converted to a 32-bit surface: 32-bit bitmaps (blue, green, red,
// unused) have red and blue swapped and the fourth byte set; the others go through 8-bit
// channels.
void ConvertRowTo888(const Bitmap& b, const std::uint8_t* in, std::uint8_t* out, int count, bool streaming) {
  // The 32-bit case writes whole words, with kOpaque32 filling the fourth byte of each pixel.
  if (b.bitCount == 32) {
    std::uint32_t* words = reinterpret_cast<std::uint32_t*>(out);
    SwapRedAndBlue(reinterpret_cast<const std::uint32_t*>(in), words, static_cast<std::size_t>(count), kOpaque32,
                   streaming);
    return;
  }
  for (int x = 0; x < count; ++x) {
    unsigned r, g, bl;
    BitmapChannels(b, in, x, &r, &g, &bl);
    StorePixel(out + x * 4, 4, PackPixel(r, g, bl, DisplayMode::Rgb888));
  }
}

// One row of a bitmap converted to a surface's layout.
void ConvertRow(const Bitmap& b, const std::uint8_t* in, std::uint8_t* outBytes, int count,
                DisplayMode layout, bool streaming) {
  if (layout == DisplayMode::Rgb888) {
    ConvertRowTo888(b, in, outBytes, count, streaming);
    return;
  }
  auto* out = reinterpret_cast<std::uint16_t*>(outBytes);
  if (b.bitCount == 32) {
    layout == DisplayMode::Rgb555 ? ConvertRow32<DisplayMode::Rgb555>(in, out, count)
                                  : ConvertRow32<DisplayMode::Rgb565>(in, out, count);
    return;
  }
  // A 16-bit bitmap already in the surface's layout is copied as it stands. One in the other
  // 16-bit layout (5-5-5 against 5-6-5) goes through 8-bit channels instead.
  if (b.bitCount == 16 && b.layout16 == layout) {
    std::memcpy(out, in, static_cast<std::size_t>(count) * 2);
    return;
  }
  for (int x = 0; x < count; ++x) {
    unsigned r, g, bl;
    BitmapChannels(b, in, x, &r, &g, &bl);
    out[x] = Pack16(r, g, bl, layout);
  }
}

}  // namespace

// The AVX2 part returns how many pixels it converted, and the loop below finishes the rest. With
// `streaming` the caller must issue an sfence afterwards, as BitBlt does.
void SwapRedAndBlue(const std::uint32_t* in, std::uint32_t* out, std::size_t count, std::uint32_t fourth,
                    bool streaming) {
  std::size_t i = 0;
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) i = SwapRedAndBlueAvx2(in, out, count, fourth, streaming);
#endif
  for (; i < count; ++i)
    out[i] = SwappedPixel(in[i], fourth);
}

// The SSE2 instructions used here are part of the x86-64 baseline, so no processor check is made.
// In the streaming path the head loop runs until out reaches a 16-byte boundary; if out is not
// 4-byte aligned it never does, and every pixel is written by the scalar loops.
void CopyOpaque(const std::uint32_t* in, std::uint32_t* out, std::size_t count, bool streaming) {
  std::size_t i = 0;
#if defined(__x86_64__)
  const __m128i set = _mm_set1_epi32(static_cast<int>(kOpaque32));
  if (streaming) {
    for (; i < count && reinterpret_cast<std::uintptr_t>(out + i) % 16 != 0; ++i) out[i] = in[i] | kOpaque32;
    for (; i + 4 <= count; i += 4)
      _mm_stream_si128(reinterpret_cast<__m128i*>(out + i),
                       _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)), set));
  } else {
    for (; i + 4 <= count; i += 4)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                       _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)), set));
  }
#endif
  for (; i < count; ++i) out[i] = in[i] | kOpaque32;
}

// Only contexts created afterwards see the new depth; existing ones keep theirs.
BOOL SetDisplayDepth(int bitsPerPixel) {
  if (!IsDepth(bitsPerPixel)) return FALSE;
  gDisplayDepth = bitsPerPixel;
  return TRUE;
}

int DisplayDepth() { return gDisplayDepth.load(); }

HDC GetScreenDC() {
  std::lock_guard lock(ContextMutex());
  return NewDC(DeviceContext::Type::Screen);
}

BOOL ReleaseScreenDC(HDC dc) {
  std::lock_guard lock(ContextMutex());
  DeviceContext* d = LiveDC(dc);
  if (d == nullptr || d->type != DeviceContext::Type::Screen) return FALSE;
  DeleteDCObject(d);
  return TRUE;
}

// With a null dc the memory context takes the display depth, otherwise the depth of the context it
// was given. The injected fault is checked before anything is allocated.
HDC CreateCompatibleDC(HDC dc) {
  std::lock_guard lock(ContextMutex());
  int bits = gDisplayDepth.load();
  if (dc != nullptr) {
    DeviceContext* d = LiveDC(dc);
    if (d == nullptr) return nullptr;
    bits = d->bitsPerPixel;
  }
  if (TakeFault(Fault::MemoryDC)) return nullptr;
  DeviceContext* m = NewDC(DeviceContext::Type::Memory);
  m->bitsPerPixel = bits;
  return m;
}

BOOL DeleteDC(HDC dc) {
  std::lock_guard lock(ContextMutex());
  DeviceContext* d = LiveDC(dc);
  if (d == nullptr || d->type != DeviceContext::Type::Memory) return FALSE;
  DeleteDCObject(d);
  return TRUE;
}

int GetDeviceCaps(HDC dc, int index) {
  std::lock_guard lock(ContextMutex());
  DeviceContext* d = LiveDC(dc);
  // BITSPIXEL is the only index answered; any other index, or a dead handle, gives 0.
  if (d == nullptr || index != BITSPIXEL) return 0;
  return d->bitsPerPixel;
}

HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, void* section,
                         DWORD offset) {
  // Only plain memory sections are made: no file mapping and no offset.
  if (info == nullptr || section != nullptr || offset != 0) return nullptr;
  std::lock_guard lock(ContextMutex());
  // The dc is only checked for being live; the bitmap's depth comes from the header.
  if (dc != nullptr && LiveDC(dc) == nullptr) return nullptr;
  DisplayMode layout16 = DisplayMode::Rgb565;
  if (!BitmapLayout(info, usage, &layout16)) return nullptr;
  if (TakeFault(Fault::DibSection)) return nullptr;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  const std::size_t stride = (static_cast<std::size_t>(h.biWidth) * h.biBitCount / 8 + 3) / 4 * 4;
  const std::size_t bytes = (stride * h.biHeight + 63) / 64 * 64;
  auto* memory = AlignedAlloc(64, bytes);
  if (memory == nullptr) return nullptr;
  std::memset(memory, 0, bytes);
  auto* b = new Bitmap;
  b->width = h.biWidth;
  b->height = h.biHeight;
  b->bitCount = h.biBitCount;
  b->layout16 = layout16;
  b->stride = stride;
  // From here the Bitmap holds the block, and the pointer returned through `bits` points into it.
  b->bits.reset(memory);
  detail::Register(b);
  ++gBitmapsLive;
  if (bits != nullptr) *bits = memory;
  return b;
}

// A null bitmap only deselects. Reselecting the same bitmap into its own context succeeds and
// returns it, while one selected into another context is refused. Since failure also returns null,
// a null result cannot be told apart from "nothing was selected before".
HBITMAP SelectObject(HDC dc, HBITMAP bitmap) {
  std::lock_guard lock(ContextMutex());
  DeviceContext* d = LiveDC(dc);
  if (d == nullptr || d->type != DeviceContext::Type::Memory) return nullptr;
  Bitmap* b = nullptr;
  if (bitmap != nullptr) {
    b = LiveBitmap(bitmap);
    if (b == nullptr || (b->selectedInto != nullptr && b->selectedInto != d)) return nullptr;
  }
  Bitmap* previous = d->bitmap;
  if (previous != nullptr) previous->selectedInto = nullptr;
  d->bitmap = b;
  if (b != nullptr) b->selectedInto = d;
  return previous;
}

BOOL DeleteObject(HBITMAP bitmap) {
  std::lock_guard lock(ContextMutex());
  Bitmap* b = LiveBitmap(bitmap);
  // A selected bitmap cannot be deleted. ForgetBitmap runs before Unregister and delete.
  if (b == nullptr || b->selectedInto != nullptr) return FALSE;
  ForgetBitmap(b);
  detail::Unregister(b);
  --gBitmapsLive;
  delete b;
  return TRUE;
}

// Only SRCCOPY is supported, from a memory context that has a bitmap to a surface context.
BOOL BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY, DWORD rop) {
  if (rop != SRCCOPY) return FALSE;
  std::lock_guard lock(ContextMutex());
  DeviceContext* d = LiveDC(dst);
  DeviceContext* s = LiveDC(src);
  if (d == nullptr || s == nullptr || d->type != DeviceContext::Type::Surface ||
      s->type != DeviceContext::Type::Memory || s->bitmap == nullptr)
    return FALSE;
  Surface* surface = d->surface;
  Bitmap& b = *s->bitmap;
  // Clip the block to the source bitmap and the destination surface.
  if (srcX < 0) x -= srcX, width += srcX, srcX = 0;
  if (srcY < 0) y -= srcY, height += srcY, srcY = 0;
  if (x < 0) srcX -= x, width += x, x = 0;
  if (y < 0) srcY -= y, height += y, y = 0;
  width = std::min({width, static_cast<int>(b.width) - srcX, static_cast<int>(surface->width) - x});
  height = std::min({height, static_cast<int>(b.height) - srcY, static_cast<int>(surface->height) - y});
  // A block clipped to nothing still counts as success.
  if (width <= 0 || height <= 0) return TRUE;
  if (b.owedBy != nullptr) {
    // A GL picture not yet read: straight from the framebuffer where the depths allow.
    if (CopyOwedPicture(&b, srcX, srcY, width, height, surface, x, y)) return TRUE;
    // When the direct copy is not possible, the GL picture is settled into the bitmap's memory
    // before the CPU rows below read it.
    SettleBitmap(&b);
  }
  const std::size_t bytesPerPixel = static_cast<std::size_t>(b.bitCount) / 8;
  // A block too large to stay in the cache is written past it, as memcpy does.
  const bool streaming = std::size_t{surface->bytesPerPixel()} * width * height >= kStreamingBytes;
  for (int row = 0; row < height; ++row) {
    const std::uint8_t* in = s->bitmap->TopDownRow(srcY + row) + srcX * bytesPerPixel;
    ConvertRow(b, in, surface->Row(static_cast<DWORD>(y + row)) + std::size_t{surface->bytesPerPixel()} * x,
               width, surface->layout, streaming);
  }
#if defined(__x86_64__)
  // The fence orders the non-temporal stores before BitBlt returns, so later reads see the
  // finished block.
  if (streaming) _mm_sfence();
#endif
  return TRUE;
}

namespace {
// Sets one of a context's colours; returns the one it had.
COLORREF ReplaceColour(HDC dc, COLORREF DeviceContext::*field, COLORREF colour) {
  std::lock_guard lock(ContextMutex());
  DeviceContext* d = LiveDC(dc);
  if (d == nullptr) return CLR_INVALID;
  const COLORREF previous = d->*field;
  // Only the low 24 bits are kept; the previous colour is returned, or CLR_INVALID for a dead
  // context.
  d->*field = colour & 0xFFFFFF;
  return previous;
}
}  // namespace

COLORREF SetBkColor(HDC dc, COLORREF colour) {
  return ReplaceColour(dc, &DeviceContext::background, colour);
}

COLORREF SetTextColor(HDC dc, COLORREF colour) { return ReplaceColour(dc, &DeviceContext::text, colour); }

// Pixels outside the surface are dropped. Coverage is expected in the range 0 to 255. Shift 0 of a
// COLORREF is red, 8 green and 16 blue. Example: coverage 128, text 255 and background 0 give
// 32640 / 255 = 128.
void PutTextPixel(Surface* surface, int x, int y, unsigned coverage, COLORREF textColour,
                  COLORREF background) {
  if (x < 0 || y < 0 || x >= static_cast<int>(surface->width) || y >= static_cast<int>(surface->height))
    return;
  const auto mix = [&](int shift) {
    const unsigned text = (textColour >> shift) & 0xFF, back = (background >> shift) & 0xFF;
    return (text * coverage + back * (255 - coverage)) / 255;
  };
  const DWORD bytes = surface->bytesPerPixel();
  StorePixel(surface->Row(static_cast<DWORD>(y)) + std::size_t{bytes} * x, bytes,
             PackPixel(mix(0), mix(8), mix(16), surface->layout));
}

// A surface holds at most one DC at a time, and none while it is locked. The DC's depth follows
// the surface's pixel size rather than the display depth.
HRESULT GetDC(Surface* surface, HDC* out) {
  std::lock_guard lock(ContextMutex());
  auto* s = detail::Live<Surface>(surface, Kind::Surface);
  if (s == nullptr) return DDERR_INVALIDOBJECT;
  if (out == nullptr) return DDERR_INVALIDPARAMS;
  if (s->dc != nullptr) return DDERR_DCALREADYCREATED;
  if (s->locked) return DDERR_SURFACEBUSY;
  if (TakeFault(Fault::GetDC)) return DDERR_CANTCREATEDC;
  DeviceContext* dc = NewDC(DeviceContext::Type::Surface);
  dc->bitsPerPixel = static_cast<int>(s->bytesPerPixel() * 8);
  dc->surface = s;
  s->dc = dc;
  *out = dc;
  return DD_OK;
}

HRESULT ReleaseDC(Surface* surface, HDC dc) {
  std::lock_guard lock(ContextMutex());
  auto* s = detail::Live<Surface>(surface, Kind::Surface);
  if (s == nullptr) return DDERR_INVALIDOBJECT;
  if (s->dc == nullptr) return DDERR_NODC;
  // Only the DC that GetDC handed out for this surface can release it.
  if (dc != s->dc) return DDERR_INVALIDPARAMS;
  DropSurfaceDC(s);
  return DD_OK;
}

// Takes no lock itself; ReleaseDC calls it with ContextMutex held. Calling it on a surface without
// a DC does nothing.
void DropSurfaceDC(Surface* surface) {
  if (surface->dc == nullptr) return;
  DeleteDCObject(surface->dc);
  surface->dc = nullptr;
}

std::size_t LiveDeviceContextCount() {
  return gContextsLive;
}

std::size_t LiveBitmapCount() {
  return gBitmapsLive;
}

}  // namespace lw
