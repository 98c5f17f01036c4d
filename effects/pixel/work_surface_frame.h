// The frame of the pixel plug-ins that build their output in the WorkSurface (feedback
// and the wrapped slides): lock the host surface and the WorkSurface, let the effect
// write the WorkSurface, unlock both, and copy the WorkSurface onto the host surface.
#pragma once
#include <cstdint>

#include "lw/plugin/host_objects.h"
#include "lw/plugin/surfaces.h"

namespace lw::effects {

// The WorkSurface takes the host frame's size at the first frame of a size (kept, with
// its picture, while the size stays); `work(host, workSurface)` runs only when both
// surfaces are locked and of one size and depth, so a size whose WorkSurface cannot be made (said
// once, by `deliverable`) keeps the previous output, which the host then receives,
// stretched to its frame. Returns 0 when the host surface cannot be locked, and when
// there is no WorkSurface (the host called before a successful CeateDll): then nothing
// is touched.
template <typename Work>
std::int32_t RunWorkSurfaceFrame(Surface* host, const char* deliverable, Work&& work) {
  if (plugin::WorkSurface() == nullptr) return 0;
  DDSURFACEDESC desc = plugin::EmptySurfaceDesc();
  if (host != nullptr && GetSurfaceDesc(host, &desc) == DD_OK)
    plugin::FitWorkSurface(desc.dwWidth, desc.dwHeight, deliverable);
  {
    plugin::LockedSurface source(host);
    if (!source.ok()) return 0;
    plugin::LockedSurface target(plugin::WorkSurface());
    if (target.ok() && target.SameSizeAs(source) && target.fullColour() == source.fullColour())
      work(source, target);
  }  // the WorkSurface is unlocked first, then the host surface
  plugin::PresentWorkSurface(host);
  return 1;
}

}  // namespace lw::effects
