// The live preview's keyboard: SDL's key positions as the set-1 keyboard scan codes the
// plug-ins take (the arrow keys up and down are 200 and 208).
#pragma once
#include <cstdint>
#include <optional>

namespace lw::host {

// The scan code for an SDL_Scancode value; 0 for keys that have none.
std::uint32_t SetOneScanCode(int sdlScancode);

struct WindowSize {
  int width;
  int height;
};

// The preview window's size for a surface of width x height. An explicit --scale is
// taken as it is. Without one the window is twice the surface, the host's 320x240 look
// on today's screens, but no bigger than the screen's usable area (usableWidth x
// usableHeight, zero when unknown): the largest whole multiple that fits, and below one,
// the surface shrunk to fit with its shape kept, since a 1920x1080 surface at 2x or even
// 1x would open past the edges of most screens.
WindowSize PreviewWindowSize(int width, int height, std::optional<int> scale, int usableWidth,
                             int usableHeight);

}  // namespace lw::host
