// The frame of every GL plug-in around its effect: CeateDll, EffectOut, ReleaseDll,
// keys and play, shared by the GL plug-ins as their hooks.
//
// A GL effect derives a scene from EffectScene and defines its row's hooks with
// GlPluginHooks (docs/adding_an_effect.md). The frame path does the rest: host objects,
// the WorkSurface and its layout test, the renderer with the row's settings, the
// SmallSurface in smallMode, the failure notice, the lock and the copy.
#pragma once
#include <cstdint>
#include <memory>
#include <string_view>

#include "lw/gl/effect_scene.h"
#include "lw/plugin/effect_hooks.h"
#include "lw/plugin/entry_points.h"
#include "lw/plugin/host_objects.h"

namespace lw::gl {

struct GlEffect {
  std::string_view deliverable;  // its row of plugins/plugins.table and of kRendererSettings
  std::unique_ptr<EffectScene> (*makeScene)(GLRenderer& renderer);
};

template <class Scene>
std::unique_ptr<EffectScene> MakeScene(GLRenderer& renderer) {
  return std::unique_ptr<EffectScene>(new (std::nothrow) Scene(renderer));
}

// The notice written onto the frame when the renderer cannot be set up: its 24 bytes
// in code page 932, drawn amber on black at the top-left corner.
inline constexpr char kFailureNotice[24] = {
    '\x82', '\xb1', '\x82', '\xcc', '\x8a', '\xc2', '\x8b', '\xab', '\x82', '\xc5', '\x82', '\xcd',
    '\x93', '\xae', '\x8d', '\xec', '\x82', '\xb5', '\x82', '\xdc', '\x82', '\xb9', '\x82', '\xf1'};
inline constexpr COLORREF kNoticeBackground = 0x000000;
inline constexpr COLORREF kNoticeText = 0x0484B4;  // red 180, green 132, blue 4

std::int32_t GlCeateDll(const GlEffect& effect);
std::int32_t GlEffectOut(Surface* surface);
void GlReleaseDll();
void GlKeyTriggered(std::uint8_t code);
void GlStreamOutPlay();

// The library's renderer and scene, for tests linked with the frame path directly.
GLRenderer* CurrentRenderer();
EffectScene* CurrentScene();

// The hooks of a GL effect: `const plugin::PluginHooks kRoomHooks =
// gl::GlPluginHooks<kRoomHooks, RoomScene>();`. The deliverable and its renderer
// settings are those of the row that names kHooks.
template <const plugin::PluginHooks& kHooks, class Scene>
inline constexpr GlEffect kGlEffect{plugin::IdentityOf<kHooks>().deliverable, MakeScene<Scene>};

template <const plugin::PluginHooks& kHooks, class Scene>
constexpr plugin::PluginHooks GlPluginHooks() {
  static_assert(RendererSettingsIndex(kGlEffect<kHooks, Scene>.deliverable) >= 0,
                "a GL row of plugins/plugins.table without renderer settings");
  return plugin::PluginHooks{
      .checkDll = plugin::CheckHost,
      .createDll = [] { return GlCeateDll(kGlEffect<kHooks, Scene>); },
      .releaseDll = GlReleaseDll,
      .effectOut = GlEffectOut,
      .keyTriggered = GlKeyTriggered,
      .streamOutPlay = GlStreamOutPlay,
  };
}

}  // namespace lw::gl
