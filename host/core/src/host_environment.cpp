/*
 * Wraps the host's DirectDraw objects for plug-ins. HostSurface owns one surface made on a
 * DirectDraw object, and copies packed frames into and out of it row by row against the surface's
 * own pitch, or points the surface at caller memory. PixelAccess keeps a surface locked for its
 * own lifetime. HostEnvironment creates the DirectDraw object for a display mode and publishes its
 * handle in the plug-in registry keys from its constructor, so the values are set before any
 * surface is made on it.
 */
#include "lw/host/host_environment.h"

#include <cstring>
#include <stdexcept>

#include "lw/plugin/host_objects.h"
#include "lw/plugin/surfaces.h"
#include "lw/registry.h"

namespace lw::host {

HostSurface::HostSurface(DirectDraw* dd, std::uint32_t width, std::uint32_t height,
                         std::int32_t pitch)
    : width_(width), height_(height) {
  if (CreateHostSurface(dd, width, height, pitch, &surface_) != DD_OK)
    throw std::runtime_error("cannot create a " + std::to_string(width) + "x" +
                             std::to_string(height) + " host surface");
  DDSURFACEDESC desc = plugin::EmptySurfaceDesc();
  // If the query fails, bytesPerPixel_ keeps its initial value; a 16-bit format gives 16 / 8 = 2.
  if (GetSurfaceDesc(surface_, &desc) == DD_OK)
    bytesPerPixel_ = desc.ddpfPixelFormat.dwRGBBitCount / 8;
}

HostSurface::~HostSurface() { Release(surface_); }

bool HostSurface::UseMemory(void* pixels, std::int32_t pitch) {
  DDSURFACEDESC desc = plugin::EmptySurfaceDesc();
  // A pitch of 0 leaves out DDSD_PITCH, so only the pixel pointer is flagged as given.
  desc.dwFlags = DDSD_LPSURFACE | (pitch != 0 ? DDSD_PITCH : 0);
  desc.lpSurface = pixels;
  desc.lPitch = pitch;
  return SetSurfaceDesc(surface_, &desc, 0) == DD_OK;
}

void HostSurface::Write(const void* pixels) {
  DDSURFACEDESC desc = plugin::EmptySurfaceDesc();
  if (Lock(surface_, nullptr, &desc, 0, nullptr) != DD_OK)
    throw std::runtime_error("cannot lock the host surface");
  auto* base = static_cast<std::uint8_t*>(desc.lpSurface);
  // Source rows are packed, so row is the byte width, for example 320 × 2 = 640, while surface
  // rows step by lPitch, which may be larger.
  const std::size_t row = std::size_t{width_} * bytesPerPixel_;
  const auto* in = static_cast<const std::uint8_t*>(pixels);
  for (std::uint32_t y = 0; y < height_; ++y)
    std::memcpy(base + static_cast<std::size_t>(y) * desc.lPitch, in + y * row, row);
  Unlock(surface_, nullptr);
}

// This is the mirror of Write: surface rows at lPitch go into a packed buffer of height × row
// bytes.
void HostSurface::Read(void* pixels) const {
  DDSURFACEDESC desc = plugin::EmptySurfaceDesc();
  if (Lock(surface_, nullptr, &desc, 0, nullptr) != DD_OK)
    throw std::runtime_error("cannot lock the host surface");
  const auto* base = static_cast<const std::uint8_t*>(desc.lpSurface);
  const std::size_t row = std::size_t{width_} * bytesPerPixel_;
  auto* out = static_cast<std::uint8_t*>(pixels);
  for (std::uint32_t y = 0; y < height_; ++y)
    std::memcpy(out + y * row, base + static_cast<std::size_t>(y) * desc.lPitch, row);
  Unlock(surface_, nullptr);
}

HostSurface::PixelAccess::PixelAccess(const HostSurface& surface) : surface_(surface.get()) {
  DDSURFACEDESC desc = plugin::EmptySurfaceDesc();
  // On a failed lock the fields keep their initial values and the destructor does not unlock.
  if (Lock(surface_, nullptr, &desc, 0, nullptr) != DD_OK) return;
  rows_ = static_cast<std::uint8_t*>(desc.lpSurface);
  pitch_ = desc.lPitch;
  // packed_ is set only when rows carry no padding, for example a pitch of 640 for 320 pixels at 2
  // bytes, so the whole frame is one run.
  if (desc.lPitch == static_cast<LONG>(surface.width() * surface.bytesPerPixel()))
    packed_ = desc.lpSurface;
}

HostSurface::PixelAccess::~PixelAccess() {
  if (rows_ != nullptr) Unlock(surface_, nullptr);
}

HostEnvironment::HostEnvironment(DisplayMode mode) : mode_(mode) {
  if (CreateDirectDraw(mode, &dd_) != DD_OK)
    throw std::runtime_error("cannot create the host's DirectDraw object");
  Publish();
}

HostEnvironment::~HostEnvironment() { Release(dd_); }

void HostEnvironment::Publish() {
  const DWORD handle = HandleOf(dd_);
  // The same handle goes under all four DirectDraw names, while the two surface values are
  // published as 0.
  RegSetDword(plugin::kDDKey, "CommandDD", handle);
  RegSetDword(plugin::kDDKey, "CommandDD2", handle);
  RegSetDword(plugin::kDDKey, "ScreenDD", handle);
  RegSetDword(plugin::kDDKey, "ScreenDD2", handle);
  RegSetDword(plugin::kDDKey, "CommandSurface", 0);
  RegSetDword(plugin::kDDKey, "PartsSurface", 0);
  RegSetDword(plugin::kScreen2Key, "WindowScreen", kWindowScreen);
}

}  // namespace lw::host
