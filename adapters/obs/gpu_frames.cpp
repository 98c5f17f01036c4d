/*
 * Wraps the OBS graphics objects used to move frames through the GPU. Capture renders a filter's
 * target or a source into an RGBA texture, stages it and later maps it to copy the pixels out.
 * Output keeps a dynamic texture, remade only when the size changes, and DrawTexture shows a
 * texture with OBS's default effect. All of these must run in the OBS graphics context, and End is
 * called only after Begin returns true.
 */
#include "gpu_frames.h"

#include <graphics/graphics.h>

#include <cstring>

namespace lw::obs {

void Capture::Destroy() {
  // Unmapping comes first so the stage surface is never destroyed while mapped.
  Unmap();
  gs_texrender_destroy(texrender);
  gs_stagesurface_destroy(stage);
  texrender = nullptr;
  stage = nullptr;
}

bool Capture::Begin(std::uint32_t w, std::uint32_t h, std::uint32_t viewW, std::uint32_t viewH,
                    bool clear) {
  if (texrender == nullptr) texrender = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
  // The stage is remade when the size changes, so its size always equals width by height, which
  // CopyStaged checks.
  if (stage == nullptr || width != w || height != h) {
    gs_stagesurface_destroy(stage);
    stage = gs_stagesurface_create(w, h, GS_RGBA);
    width = w;
    height = h;
  }
  gs_texrender_reset(texrender);
  // A false return leaves no blend state pushed and no render begun, so the caller must not call
  // End.
  if (texrender == nullptr || stage == nullptr || !gs_texrender_begin(texrender, w, h))
    return false;
  if (clear) {
    vec4 transparent{};
    gs_clear(GS_CLEAR_COLOR, &transparent, 0.0f, 0);
  }
  // The view is mapped onto the w by h target, so a 1920 by 1080 source drawn into a 1280 by 720
  // capture is scaled down.
  gs_ortho(0.0f, float(viewW), 0.0f, float(viewH), -100.0f, 100.0f);
  gs_blend_state_push();
  // ONE and ZERO replace the target's pixels with the drawn ones, alpha included, instead of
  // blending them.
  gs_blend_function(GS_BLEND_ONE, GS_BLEND_ZERO);
  return true;
}

void Capture::End() {
  gs_blend_state_pop();
  gs_texrender_end(texrender);
}

void Capture::Stage() {
  gs_stage_texture(stage, gs_texrender_get_texture(texrender));
}

bool Capture::Map() {
  return stage != nullptr && gs_stagesurface_map(stage, &data, &linesize);
}

// This fails without copying when the requested size differs from the staged one or the map fails.
bool Capture::CopyStaged(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t>& rgba) {
  if (w != width || h != height || !Map()) return false;
  const std::size_t row = std::size_t(w) * 4;
  rgba.resize(row * h);
  // Rows are copied one by one when the surface pads them; for example, w equal to 1000 gives
  // 4000-byte rows that a 4096-byte linesize would misalign in a single copy.
  if (linesize == row) {
    std::memcpy(rgba.data(), data, row * h);
  } else {
    for (std::uint32_t y = 0; y < h; ++y)
      std::memcpy(rgba.data() + y * row, data + std::size_t(y) * linesize, row);
  }
  Unmap();
  return true;
}

void Capture::Unmap() {
  if (data != nullptr) gs_stagesurface_unmap(stage);
  data = nullptr;
}

bool CaptureTarget(obs_source_t* filter, Capture& capture, std::uint32_t w, std::uint32_t h) {
  if (!capture.Begin(w, h, w, h, false)) return false;  // the target's quad covers it
  // End runs even when the filter draws nothing, because Begin succeeded and pushed blend state.
  const bool drawn = obs_source_process_filter_begin(filter, GS_RGBA, OBS_NO_DIRECT_RENDERING);
  if (drawn) obs_source_process_filter_end(filter, obs_get_base_effect(OBS_EFFECT_DEFAULT), w, h);
  capture.End();
  return drawn;
}

bool CaptureSource(obs_source_t* source, Capture& capture, std::uint32_t w, std::uint32_t h) {
  const std::uint32_t sw = obs_source_get_width(source), sh = obs_source_get_height(source);
  // A source with no size is not captured at all, rather than being drawn into an empty view.
  if (sw == 0 || sh == 0 || !capture.Begin(w, h, sw, sh, true)) return false;
  obs_source_video_render(source);
  capture.End();
  return true;
}

void Output::Destroy() {
  gs_texture_destroy(texture);
  texture = nullptr;
}

bool Output::Make(std::uint32_t w, std::uint32_t h) {
  if (!MadeFor(w, h)) {
    gs_texture_destroy(texture);
    // The texture is dynamic so each frame's pixels can be uploaded into it without creating a new
    // one.
    texture = gs_texture_create(w, h, GS_RGBA, 1, nullptr, GS_DYNAMIC);
    width = w;
    height = h;
  }
  return texture != nullptr;
}

void DrawTexture(gs_texture_t* texture, std::uint32_t w, std::uint32_t h) {
  gs_effect_t* effect = obs_get_base_effect(OBS_EFFECT_DEFAULT);
  gs_effect_set_texture(gs_effect_get_param_by_name(effect, "image"), texture);
  while (gs_effect_loop(effect, "Draw")) gs_draw_sprite(texture, 0, w, h);
}

}  // namespace lw::obs
