// The pictures on OBS's graphics thread: a source drawn into a texture and read back to
// the CPU (the plug-in's input), and the texture the plug-in's picture goes into. Every
// call here needs the graphics context (OBS's render callbacks hold it; Destroy's
// callers enter it).
#pragma once
#include <obs-module.h>

#include <cstdint>
#include <vector>

namespace lw::obs {

// The picture of a source drawn into a texture at a given size, and read back.
struct Capture {
  gs_texrender_t* texrender = nullptr;
  gs_stagesurf_t* stage = nullptr;
  std::uint32_t width = 0, height = 0;
  std::uint8_t* data = nullptr;  // while mapped
  std::uint32_t linesize = 0;

  void Destroy();
  // Made at another size than `w` x `h` (or not yet): its objects are made at its next
  // drawing.
  bool Fresh(std::uint32_t w, std::uint32_t h) const {
    return texrender == nullptr || width != w || height != h;
  }
  // Starts drawing into the texture (without blending; cleared first when what is drawn
  // may not cover it), or returns false.
  bool Begin(std::uint32_t w, std::uint32_t h, std::uint32_t viewW, std::uint32_t viewH,
             bool clear);
  void End();
  // Queues the copy of the texture drawn into the read-back surface, in order with
  // OBS's drawing (it is done once OBS has flushed its frame).
  void Stage();
  // The staged pixels on the CPU (RGBA rows `linesize` apart) until Unmap; mapping waits
  // for the copy.
  bool Map();
  void Unmap();
  // The staged pixels copied into `rgba` as packed rows, when they are of `w` x `h`.
  bool CopyStaged(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t>& rgba);
  gs_texture_t* texture() const { return gs_texrender_get_texture(texrender); }
};

// The filter's target (the source's picture before this filter) into `capture` at its
// own size; false when there is none to draw (the filter is being removed, the target
// is gone).
bool CaptureTarget(obs_source_t* filter, Capture& capture, std::uint32_t w, std::uint32_t h);
// Another source into `capture`, scaled to `w` x `h`; false when it has no picture.
bool CaptureSource(obs_source_t* source, Capture& capture, std::uint32_t w, std::uint32_t h);

// The texture the plug-in's picture goes into, at the frame's size.
struct Output {
  gs_texture_t* texture = nullptr;
  std::uint32_t width = 0, height = 0;

  void Destroy();
  bool MadeFor(std::uint32_t w, std::uint32_t h) const {
    return texture != nullptr && width == w && height == h;
  }
  // Made (again) at `w` x `h` when it is not; false when it cannot be.
  bool Make(std::uint32_t w, std::uint32_t h);
  void Set(const std::uint8_t* rgba) { gs_texture_set_image(texture, rgba, width * 4, false); }
};

// A texture drawn with OBS's default effect, `w` x `h`.
void DrawTexture(gs_texture_t* texture, std::uint32_t w, std::uint32_t h);

}  // namespace lw::obs
