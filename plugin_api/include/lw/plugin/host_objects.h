// Discovery of the host's DirectDraw objects through the registry, and the private
// surfaces a plug-in makes from them. All of it is library-wide state of the plug-in.
#pragma once
#include <cstdint>

#include "lw/ddraw.h"

namespace lw::plugin {

inline constexpr const char* kDDKey = "Software\\VELMORA\\lumaweave\\DD";
inline constexpr const char* kScreen2Key = "Software\\VELMORA\\lumaweave\\screen2";

// One slot per registry value, zero at load; each keeps the last value read. A slot is
// 32 bits wide wherever the host publishes 32-bit values (HostValue).
struct HostObjects {
  HostValue CommandDD = 0;
  HostValue CommandDD2 = 0;
  HostValue ScreenDD = 0;
  HostValue ScreenDD2 = 0;
  HostValue CommandSurface = 0;
  HostValue PartsSurface = 0;
  HostValue WindowScreen = 0;
};

// Which registry values a plug-in needs: the pixel plug-ins only the DD key, the
// OpenGL plug-ins the screen2 key too.
enum class HostRole { Pixel, Gl };

HostObjects& TheHostObjects();

std::int32_t ReadHostObjects(HostRole role);
// The OpenGL plug-ins' CheckDll.
std::int32_t CheckHost();
// Picks the creating DirectDraw object (ScreenDD2, else CommandDD2) and creates the
// 320 by 240 WorkSurface from it; 0 when there is none or creation fails.
std::int32_t CreateWorkSurface(HostRole role);
// Gives the WorkSurface the size of the host's frames (the pixel plug-ins that build
// their picture in it work at the host's size): the new surface is made before the old
// one goes and takes its picture, stretched, so the previous output stays the starting
// point. A failure (0) keeps the old surface, and the first one a library meets writes
// one line on stderr naming `deliverable`.
std::int32_t FitWorkSurface(std::uint32_t width, std::uint32_t height, const char* deliverable);
// The 256 by 128 SmallSurface, from the object that made the WorkSurface.
std::int32_t CreateSmallSurface();
// Gives the SmallSurface another size (for host frames other than 320 by 240), the same
// way: made before the old one goes, so a failure (0) keeps the old one.
std::int32_t ResizeSmallSurface(std::uint32_t width, std::uint32_t height);
void ClearWorkSurface();
void PresentWorkSurface(Surface* host);
void ReleaseSurfaces();

Surface* WorkSurface();
Surface* SmallSurface();

constexpr std::uint32_t kWorkWidth = 320;
constexpr std::uint32_t kWorkHeight = 240;
constexpr std::uint32_t kSmallWidth = 256;
constexpr std::uint32_t kSmallHeight = 128;

}  // namespace lw::plugin
