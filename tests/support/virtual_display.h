// A virtual X server of the test's own (Xvfb), on a display number it picks itself, so
// tests that open windows or GLX contexts run without a desktop and side by side.
#pragma once
#include <sys/types.h>

#include <string>

namespace lw::test {

class VirtualDisplay {
 public:
  // Starts the server and returns once it accepts connections; name() stays empty when
  // it could not start.
  VirtualDisplay();
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // ":N", for DISPLAY or XOpenDisplay.
  const std::string& name() const { return name_; }

 private:
  pid_t server_ = -1;
  std::string name_;
};

}  // namespace lw::test
