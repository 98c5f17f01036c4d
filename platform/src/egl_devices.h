// The devices EGL lists (EGL_EXT_device_enumeration), and the order in which the GL
// contexts' second display takes them: a hardware device first, Mesa's software device
// only where none is.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace lw::detail {

struct EglDevice {
  std::string extensions;  // the device's own EGL extension string
  std::string node;        // its DRM device file, where it names one
};

inline bool IsSoftwareDevice(const EglDevice& d) {
  return d.extensions.find("EGL_MESA_device_software") != std::string::npos;
}

// The indices of `devices` to try, best first: the hardware ones in the order EGL lists
// them, then the software ones.
inline std::vector<std::size_t> DevicesInOrderOfChoice(const std::vector<EglDevice>& devices) {
  std::vector<std::size_t> order;
  for (bool software : {false, true})
    for (std::size_t i = 0; i < devices.size(); ++i)
      if (IsSoftwareDevice(devices[i]) == software) order.push_back(i);
  return order;
}

// How a user is told of the device: "Mesa's software device", or "hardware device"
// with its device file.
inline std::string DeviceName(const EglDevice& d) {
  if (IsSoftwareDevice(d)) return "Mesa's software device";
  return d.node.empty() ? std::string("hardware device") : "hardware device " + d.node;
}

}  // namespace lw::detail
