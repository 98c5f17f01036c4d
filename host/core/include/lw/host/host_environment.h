// What the host publishes for the plug-ins: a DirectDraw object whose display mode is
// the chosen pixel format, its handle under the DD key (CommandDD2 and ScreenDD2), and
// a non-zero WindowScreen under the screen2 key.
#pragma once
#include <cstdint>

#include "lw/ddraw.h"

namespace lw::host {

// A host surface owned by the host, released when destroyed.
class HostSurface {
 public:
  HostSurface(DirectDraw* dd, std::uint32_t width, std::uint32_t height, std::int32_t pitch = 0);
  ~HostSurface();
  HostSurface(const HostSurface&) = delete;
  HostSurface& operator=(const HostSurface&) = delete;

  Surface* get() const { return surface_; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  // Packed copies of the pixels in and out (width x height values of the surface's
  // depth, 16 or 32 bits, row after row).
  void Write(const void* pixels);
  void Read(void* pixels) const;
  // 2 or 4.
  std::uint32_t bytesPerPixel() const { return bytesPerPixel_; }
  // Puts the surface's pixels in the caller's memory (rows `pitch` bytes apart), which
  // must stay valid until the surface is given its own back (null). False, with nothing
  // changed, when the platform refuses (a bad pitch or alignment, a locked surface).
  bool UseMemory(void* pixels, std::int32_t pitch = 0);
  // The surface locked for as long as it lives, for a host that converts or copies
  // straight into and out of its memory. `rows()` is the first row (null when the lock
  // failed) and `pitch()` the distance between rows in bytes; `packed()` is the pixels
  // when the rows are one pixel's size apart (as the host's own surfaces are), else null.
  class PixelAccess {
   public:
    explicit PixelAccess(const HostSurface& surface);
    ~PixelAccess();
    PixelAccess(const PixelAccess&) = delete;
    PixelAccess& operator=(const PixelAccess&) = delete;
    std::uint8_t* rows() const { return rows_; }
    std::int32_t pitch() const { return pitch_; }
    void* packed() const { return packed_; }

   private:
    Surface* surface_;
    std::uint8_t* rows_ = nullptr;
    std::int32_t pitch_ = 0;
    void* packed_ = nullptr;
  };

 private:
  Surface* surface_ = nullptr;
  std::uint32_t width_, height_;
  std::uint32_t bytesPerPixel_ = 2;
};

class HostEnvironment {
 public:
  // The window value the host publishes under screen2.
  static constexpr std::uint32_t kWindowScreen = 0x00010001;

  explicit HostEnvironment(DisplayMode mode);
  ~HostEnvironment();
  HostEnvironment(const HostEnvironment&) = delete;
  HostEnvironment& operator=(const HostEnvironment&) = delete;

  DirectDraw* directDraw() const { return dd_; }
  DisplayMode mode() const { return mode_; }
  // Writes the registry values; done by the constructor, again on request.
  void Publish();

 private:
  DisplayMode mode_;
  DirectDraw* dd_ = nullptr;
};

}  // namespace lw::host
