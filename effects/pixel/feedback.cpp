#include "feedback.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "effects/pixel/work_surface_frame.h"
#include "lw/plugin/host_objects.h"

namespace lw::effects {
namespace {

// The plug-in's only state is its WorkSurface, which holds the last output.

std::int32_t feedback_create() {
  return plugin::CreateWorkSurface(plugin::HostRole::Pixel);
}

std::int32_t feedback_effect_out(Surface* surface) {
  return RunWorkSurfaceFrame(
      surface, plugin::IdentityOf<kFeedbackHooks>().deliverable.data(),
      [](plugin::LockedSurface& host, plugin::LockedSurface& work) {
        // The layout of the host's frame decides the fields, every frame.
        if (host.fullColour())
          BlendFeedback(host.pixels32(), work.pixels32(), host.width(), host.height());
        else
          BlendFeedback(host.pixels(), work.pixels(), host.width(), host.height(), host.layout());
      });
}

void feedback_play() {
  // Without a WorkSurface the host broke the calling order: nothing to clear.
  if (plugin::WorkSurface() != nullptr) plugin::ClearWorkSurface();
}

#if defined(__SSE2__)
// kLanes 16-bit lanes, in whatever vector registers the calling function's instruction
// set has: 8 lanes are SSE2 registers, 16 AVX2, 32 AVX-512.
// (The vector size is spelled out per width: a vector_size that depends on a template
// parameter is silently dropped by the compiler.)
template <int kLanes>
struct Lanes;
template <>
struct Lanes<8> {
  typedef std::uint16_t Vector __attribute__((vector_size(16)));
};
template <>
struct Lanes<16> {
  typedef std::uint16_t Vector __attribute__((vector_size(32)));
};
template <>
struct Lanes<32> {
  typedef std::uint16_t Vector __attribute__((vector_size(64)));
};

// kLanes pixels of `source` blended into `work`. Every product is at most 961, so the
// arithmetic stays within 16-bit lanes without widening. Always inlined, so it is
// compiled for the instruction set of the kernel that calls it.
template <int kLanes>
[[gnu::always_inline]] inline void BlendLanes(const std::uint16_t* source, std::uint16_t* work,
                                              FeedbackFields fields) {
  using V = typename Lanes<kLanes>::Vector;
  static_assert(sizeof(V) == 2 * kLanes);
  V s, f;
  std::memcpy(&s, source, sizeof s);
  std::memcpy(&f, work, sizeof f);
  const V low5 = V{} + 31;
  const V sr = (s >> fields.redShift) & low5, fr = (f >> fields.redShift) & low5;
  const V sg = (s >> fields.greenShift) & low5, fg = (f >> fields.greenShift) & low5;
  const V sb = s & low5, fb = f & low5;
  const V red = (sr * sr + fr * (low5 - sr)) >> 5;
  const V green = (sg * sg + fg * (low5 - sg)) >> 5;
  const V blue = (sb * sb + fb * (low5 - sb)) >> 5;
  const V out = red << fields.redShift | green << fields.greenShift | blue;
  std::memcpy(work, &out, sizeof out);
}

template <int kLanes>
[[gnu::always_inline]] inline void BlendRun(const std::uint16_t* source, std::uint16_t* work,
                                            std::size_t n, plugin::PixelLayout layout) {
  const FeedbackFields fields = FeedbackFieldsOf(layout);
  std::size_t i = 0;
  for (; i + kLanes <= n; i += kLanes) BlendLanes<kLanes>(source + i, work + i, fields);
  if (i < n) {  // fewer pixels left than lanes: blend them through a full set
    std::uint16_t s[kLanes] = {}, f[kLanes] = {};
    std::copy_n(source + i, n - i, s);
    std::copy_n(work + i, n - i, f);
    BlendLanes<kLanes>(s, f, fields);
    std::copy_n(f, n - i, work + i);
  }
}

void BlendFeedbackSse2(const std::uint16_t* source, std::uint16_t* work, std::size_t count,
                       plugin::PixelLayout layout) {
  BlendRun<8>(source, work, count, layout);
}

[[gnu::target("avx2")]] void BlendFeedbackAvx2(const std::uint16_t* source, std::uint16_t* work,
                                               std::size_t count, plugin::PixelLayout layout) {
  BlendRun<16>(source, work, count, layout);
}

[[gnu::target("avx512bw")]] void BlendFeedbackAvx512(const std::uint16_t* source,
                                                     std::uint16_t* work, std::size_t count,
                                                     plugin::PixelLayout layout) {
  BlendRun<32>(source, work, count, layout);
}
#endif

// A kernel with whether this processor runs it.
template <typename Kernel>
struct KernelRow {
  Kernel kernel;
  bool (*runs)();
};

// The kernels of `rows` this processor runs, slowest first (no allocation).
template <typename Kernel, std::size_t N>
struct AvailableKernelList {
  Kernel kernels[N] = {};
  std::size_t count = 0;

  explicit AvailableKernelList(const KernelRow<Kernel> (&rows)[N]) {
    for (const KernelRow<Kernel>& row : rows)
      if (row.runs()) kernels[count++] = row.kernel;
  }
};

// The kernels, slowest first.
const KernelRow<FeedbackKernel> kKernelRows[] = {
    {{"portable", BlendFeedbackPortable}, [] { return true; }},
#if defined(__SSE2__)
    {{"sse2", BlendFeedbackSse2}, [] { return true; }},
    {{"avx2", BlendFeedbackAvx2}, [] { return __builtin_cpu_supports("avx2") != 0; }},
    {{"avx512bw", BlendFeedbackAvx512}, [] { return __builtin_cpu_supports("avx512bw") != 0; }},
#endif
};

// BlendChannel8 for every pair of 8-bit values, worked out once at the first use: the
// portable 32-bit kernel is three look-ups a pixel.
struct Blend8Table {
  std::uint8_t value[256][256];
};

const Blend8Table& TheBlend8Table() {
  static const Blend8Table table = [] {
    Blend8Table t{};
    for (std::uint32_t s = 0; s < 256; ++s)
      for (std::uint32_t f = 0; f < 256; ++f) t.value[s][f] = BlendChannel8(s, f);
    return t;
  }();
  return table;
}

inline std::uint32_t BlendPixel32(const Blend8Table& t, std::uint32_t s, std::uint32_t f) {
  return std::uint32_t{t.value[s & 0xFF][f & 0xFF]} |
         std::uint32_t{t.value[(s >> 8) & 0xFF][(f >> 8) & 0xFF]} << 8 |
         std::uint32_t{t.value[(s >> 16) & 0xFF][(f >> 16) & 0xFF]} << 16 | kOpaque32;
}

void BlendFeedback32Portable(const std::uint32_t* source, std::uint32_t* work, std::size_t count) {
  const Blend8Table& t = TheBlend8Table();
  for (std::size_t i = 0; i < count; ++i) work[i] = BlendPixel32(t, source[i], work[i]);
}

#if defined(__SSE2__)
// Eight pixels at a time in 32-bit lanes: the fixed-point rule of BlendChannel8 needs
// 32-bit products, which SSE2 lacks, so it runs on AVX2 processors (the others take the
// portable kernel). Always inlined into the AVX2 kernel.
typedef std::int32_t Lanes32 __attribute__((vector_size(32)));

[[gnu::always_inline]] inline void BlendRun32(const std::uint32_t* source, std::uint32_t* work,
                                              std::size_t count) {
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    Lanes32 in, trail;
    std::memcpy(&in, source + i, sizeof in);
    std::memcpy(&trail, work + i, sizeof trail);
    Lanes32 out = Lanes32{} + static_cast<std::int32_t>(kOpaque32);
    for (int shift = 0; shift < 24; shift += 8) {
      const Lanes32 s = (in >> shift) & 0xFF, f = (trail >> shift) & 0xFF;
      // 249 x and 257 x as shifts and adds: two multiplications a channel.
      const Lanes32 square = s * s, f257 = (f << 8) + f;
      const Lanes32 n = (square << 8) - (square << 3) + square + (255 - s) * (f257 - 2114) + 32768;
      out |= ((n >> 16) & ~(n >> 31)) << shift;  // below zero: 0
    }
    std::memcpy(work + i, &out, sizeof out);
  }
  if (i < count) BlendFeedback32Portable(source + i, work + i, count - i);
}

[[gnu::target("avx2")]] void BlendFeedback32Avx2(const std::uint32_t* source, std::uint32_t* work,
                                                 std::size_t count) {
  BlendRun32(source, work, count);
}
#endif

const KernelRow<FeedbackKernel32> kKernelRows32[] = {
    {{"portable", BlendFeedback32Portable}, [] { return true; }},
#if defined(__SSE2__)
    {{"avx2", BlendFeedback32Avx2}, [] { return __builtin_cpu_supports("avx2") != 0; }},
#endif
};

}  // namespace

std::uint32_t BlendFeedbackPixel32(std::uint32_t source, std::uint32_t previous) {
  return BlendPixel32(TheBlend8Table(), source, previous);
}

std::span<const FeedbackKernel32> FeedbackKernels32() {
  static const AvailableKernelList list(kKernelRows32);
  return {list.kernels, list.count};
}

void BlendFeedback(const std::uint32_t* source, std::uint32_t* work, int width, int height) {
  static const FeedbackBlendKernel32 fastest = FeedbackKernels32().back().blend;
  if (width <= 0 || height <= 0) return;
  fastest(source, work, static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
}

void BlendFeedbackPortable(const std::uint16_t* source, std::uint16_t* work, std::size_t count,
                           plugin::PixelLayout layout) {
  for (std::size_t i = 0; i < count; ++i) work[i] = BlendFeedbackPixel(source[i], work[i], layout);
}

std::span<const FeedbackKernel> FeedbackKernels() {
  static const AvailableKernelList list(kKernelRows);
  return {list.kernels, list.count};
}

void BlendFeedback(const std::uint16_t* source, std::uint16_t* work, int width, int height,
                   plugin::PixelLayout layout) {
  static const FeedbackBlendKernel fastest = FeedbackKernels().back().blend;
  if (width <= 0 || height <= 0) return;
  fastest(source, work, static_cast<std::size_t>(width) * static_cast<std::size_t>(height), layout);
}

const plugin::PluginHooks kFeedbackHooks{
    .createDll = feedback_create,
    .releaseDll = plugin::ReleaseSurfaces,
    .effectOut = feedback_effect_out,
    .streamOutPlay = feedback_play,
};

}  // namespace lw::effects
