// The GL plug-ins' frame at the host sizes in use (320 by 240, 640 by 480, 1280 by 720,
// 1920 by 1080): the whole EffectOut against the bare drawing of the same scene at that
// size (no 16-bit conversion, no upload, no read-back, no copy), and the pieces between
// them: conversion in, upload, make current with read-back, conversion out. Run with
// LP_NUM_THREADS=0 (set here when absent) for steady numbers.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "effects/gl/single_list_scene.h"
#include "effects/gl/tile_chain.h"
#include "gl_frames.h"
#include "lw/gl/frame_path.h"
#include "lw/gl/texels.h"
#include "lw/platform.h"
#include "lw/plugin/effect_hooks.h"

namespace lw::test {
namespace {

// Every GL effect of the plug-in table, named without its gl_ prefix.
struct Effect {
  const char* name;
  const plugin::PluginHooks* hooks;
};
const Effect kEffects[] = {
#include "gl_effects.inc"
};

// The drawing proper of a scene, what RenderFrame does between the upload and the flush,
// for the kinds of scene that draw it on its own; false for any other.
bool DrawScene(gl::EffectScene* scene) {
  if (auto* chain = dynamic_cast<effects::TileChainScene*>(scene)) {
    chain->DrawChain();
    return true;
  }
  if (auto* single = dynamic_cast<effects::SingleListScene*>(scene)) {
    single->Draw();
    return true;
  }
  return false;
}

// The gradient widened to RGB888, for full-colour surfaces.
std::vector<std::uint32_t> Widened(const test::Frame& frame) {
  std::vector<std::uint32_t> out(frame.size());
  for (std::size_t i = 0; i < frame.size(); ++i) {
    const Rgb c = ToRgb(frame[i]);
    out[i] = std::uint32_t(c.r | c.r >> 5) | std::uint32_t(c.g | c.g >> 6) << 8 |
             std::uint32_t(c.b | c.b >> 5) << 16;
  }
  return out;
}

// A created plug-in that has drawn its first frames, so the timings see its scene
// part way through its animation, as in play.
// The first frames also give the renderer the host's size. On 16-bit surfaces, or on
// 32-bit ones (full colour).
struct Running {
  explicit Running(const plugin::PluginHooks& hooks, int width = 320, int height = 240,
                   DisplayMode mode = DisplayMode::Rgb565)
      : in(GradientFrame(width, height)),
        in32(Widened(in)),
        fullColour(mode == DisplayMode::Rgb888),
        hooks_(hooks),
        run(hooks, mode, width, height) {
    run.Create();
    run.Play(1000);
    Draw(1000);
    Draw(1000 + 2000);
  }
  const void* input() const { return fullColour ? static_cast<const void*>(in32.data()) : in.data(); }
  void Draw(std::uint32_t at) {
    SetVirtualClock(at);
    run.surface().Write(input());
    hooks_.effectOut(run.surface().get());
  }
  test::Frame in;
  std::vector<std::uint32_t> in32;
  bool fullColour;
  const plugin::PluginHooks& hooks_;
  HookRun run;
};

int Width(const benchmark::State& state) { return static_cast<int>(state.range(0)); }
int Height(const benchmark::State& state) { return static_cast<int>(state.range(1)); }

void BM_EffectOut(benchmark::State& state, const Effect* effect) {
  const plugin::PluginHooks* hooks = effect->hooks;
  Running r(*hooks, Width(state), Height(state));
  r.run.surface().Write(r.input());
  for (auto _ : state) benchmark::DoNotOptimize(hooks->effectOut(r.run.surface().get()));
}

// The same on full-colour (32-bit) surfaces: the frame's texels uploaded as they are and
// the picture copied back with red and blue swapped.
void BM_FullColourEffectOut(benchmark::State& state, const Effect* effect) {
  const plugin::PluginHooks* hooks = effect->hooks;
  Running r(*hooks, Width(state), Height(state), DisplayMode::Rgb888);
  r.run.surface().Write(r.input());
  for (auto _ : state) benchmark::DoNotOptimize(hooks->effectOut(r.run.surface().get()));
}

// The scene's own drawing: clear, the scene's geometry, and glFinish so the
// rasteriser's work is inside the timing as the read-back of a real frame puts it.
void BM_BareDrawing(benchmark::State& state, const Effect* effect) {
  Running r(*effect->hooks, Width(state), Height(state));
  gl::EffectScene* scene = gl::CurrentScene();
  gl::CurrentRenderer()->MakeCurrent();
  glBindTexture(GL_TEXTURE_2D, scene->texture);
  for (auto _ : state) {
    glMatrixMode(GL_MODELVIEW);
    glClear(GL_COLOR_BUFFER_BIT);
    glLoadIdentity();
    if (!DrawScene(scene)) {
      state.SkipWithError("a scene that draws only inside RenderFrame");
      break;
    }
    glFinish();
  }
  gl::CurrentRenderer()->ReleaseCurrent();
}

void BM_DrawingWithUpload(benchmark::State& state, const plugin::PluginHooks* hooks) {
  Running r(*hooks);
  auto* scene = static_cast<effects::TileChainScene*>(gl::CurrentScene());
  gl::GLRenderer& renderer = *gl::CurrentRenderer();
  renderer.MakeCurrent();
  for (auto _ : state) {
    glBindTexture(GL_TEXTURE_2D, scene->texture);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 320, 240, GL_RGBA, GL_UNSIGNED_BYTE, renderer.texels.get());
    glMatrixMode(GL_MODELVIEW);
    glClear(GL_COLOR_BUFFER_BIT);
    glLoadIdentity();
    scene->DrawChain();
    glFinish();
  }
  renderer.ReleaseCurrent();
}

void BM_ConversionIn(benchmark::State& state) {
  const int w = Width(state), h = Height(state);
  const test::Frame in = GradientFrame(w, h);
  std::vector<std::uint32_t> texels(static_cast<std::size_t>(w) * h);
  for (auto _ : state) {
    gl::ConvertFrameToTexels(in.data(), w, h, gl::PixelLayout::Rgb565, true, texels.data());
    benchmark::ClobberMemory();
  }
}

void BM_Upload(benchmark::State& state) {
  const int w = Width(state), h = Height(state);
  Running r(effects::kSplitMulchRotationHooks, w, h);
  gl::GLRenderer& renderer = *gl::CurrentRenderer();
  renderer.MakeCurrent();
  glBindTexture(GL_TEXTURE_2D, gl::CurrentScene()->texture);
  for (auto _ : state) {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, renderer.texels.get());
    glFinish();
  }
  renderer.ReleaseCurrent();
}

void BM_MakeCurrentAndReadBack(benchmark::State& state) {
  Running r(effects::kSplitMulchRotationHooks, Width(state), Height(state));
  gl::GLRenderer& renderer = *gl::CurrentRenderer();
  for (auto _ : state) {
    renderer.MakeCurrent();
    renderer.ReleaseCurrent();
  }
}

// The read-back proper, with the context current throughout.
void BM_ReadPixels(benchmark::State& state) {
  const int w = Width(state), h = Height(state);
  Running r(effects::kSplitMulchRotationHooks, w, h);
  gl::GLRenderer& renderer = *gl::CurrentRenderer();
  renderer.MakeCurrent();
  const GLenum format = static_cast<GLenum>(state.range(2));
  for (auto _ : state) glReadPixels(0, 0, w, h, format, GL_UNSIGNED_BYTE, renderer.bits);
  renderer.ReleaseCurrent();
}

void BM_ConversionOut(benchmark::State& state) {
  const int w = Width(state), h = Height(state);
  Running r(effects::kSplitMulchRotationHooks, w, h);
  Surface* surface = r.run.surface().get();
  for (auto _ : state) {
    HDC dc = nullptr;
    GetDC(surface, &dc);
    BitBlt(dc, 0, 0, w, h, gl::CurrentRenderer()->memoryDC, 0, 0, SRCCOPY);
    ReleaseDC(surface, dc);
  }
}

}  // namespace
}  // namespace lw::test

int main(int argc, char** argv) {
  setenv("LP_NUM_THREADS", "0", 0);  // before Mesa loads its driver
  using namespace lw::test;
  const std::vector<std::vector<std::int64_t>> sizes = {{320, 640, 1280, 1920}, {240, 480, 720, 1080}};
  for (const auto& e : kEffects) {
    for (auto* bench : {BM_EffectOut, BM_FullColourEffectOut, BM_BareDrawing}) {
      const std::string kind = bench == BM_EffectOut           ? "EffectOut/"
                               : bench == BM_FullColourEffectOut ? "FullColourEffectOut/"
                                                                 : "BareDrawing/";
      // Pairs of sizes, not their product: 320x240, 640x480, 1280x720, 1920x1080.
      auto* b = benchmark::RegisterBenchmark((kind + e.name).c_str(), bench, &e);
      for (std::size_t i = 0; i < sizes[0].size(); ++i) b->Args({sizes[0][i], sizes[1][i]});
      b->ArgNames({"w", "h"})->Unit(benchmark::kMicrosecond);
    }
  }
  benchmark::RegisterBenchmark("DrawingWithUpload", BM_DrawingWithUpload, &lw::effects::kSplitMulchRotationHooks)->Unit(benchmark::kMicrosecond);
  using Bench = void (*)(benchmark::State&);
  const std::pair<const char*, Bench> pieces[] = {{"Piece/ConversionIn", BM_ConversionIn},
                                                  {"Piece/Upload", BM_Upload},
                                                  {"Piece/MakeCurrentAndReadBack", BM_MakeCurrentAndReadBack},
                                                  {"Piece/ConversionOut", BM_ConversionOut}};
  for (auto [name, bench] : pieces) {
    auto* b = benchmark::RegisterBenchmark(name, bench);
    for (std::size_t i = 0; i < sizes[0].size(); ++i) b->Args({sizes[0][i], sizes[1][i]});
    b->ArgNames({"w", "h"})->Unit(benchmark::kMicrosecond);
  }
  auto* readPixels = benchmark::RegisterBenchmark("Piece/ReadPixels", BM_ReadPixels);
  for (std::size_t i = 0; i < sizes[0].size(); ++i)
    for (std::int64_t format : {GL_BGRA, GL_RGBA}) readPixels->Args({sizes[0][i], sizes[1][i], format});
  readPixels->ArgNames({"w", "h", "format"})->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
