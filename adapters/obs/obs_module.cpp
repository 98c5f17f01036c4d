// The OBS module lumaweave-fx.so: one video filter per plug-in found beside it,
// registered when OBS loads the module.
#include <obs-module.h>

#include <deque>
#include <exception>
#include <string>
#include <string_view>

#include "lw/hosting/plugin_record.h"
#include "obs_filter.h"

OBS_DECLARE_MODULE()
OBS_MODULE_USE_DEFAULT_LOCALE("lumaweave-fx", "en-US")

namespace {

// Registered types keep pointers to their kind until OBS shuts down.
std::deque<lw::obs::FilterKind>& Kinds() {
  static std::deque<lw::obs::FilterKind> kinds;
  return kinds;
}

}  // namespace

MODULE_EXPORT const char* obs_module_name(void) {
  return "lumaweave-fx";
}

MODULE_EXPORT const char* obs_module_description(void) {
  return "Real-time video effects as filters with hotkeys";
}

void obs_module_unload(void) {
  lw::obs::StopWorker();
}

bool obs_module_load(void) {
  int registered = 0;
  for (std::string_view deliverable : lw::hosting::Deliverables()) {
    // The plug-ins beside the module: build/obs -> build/plugins in the build tree,
    // <libdir>/<multiarch>/obs-plugins -> <libdir>/lumaweave-fx/plugins when installed
    // (and in a user's plug-in folder, bin/64bit -> lumaweave-fx/plugins).
    try {
      lw::obs::FilterKind& kind = Kinds().emplace_back(
          lw::hosting::FindHostedPlugin(reinterpret_cast<const void*>(&obs_module_load),
                                        deliverable, {"../plugins", "../../lumaweave-fx/plugins"}));
      const obs_source_info info = lw::obs::FilterInfo(&kind);
      obs_register_source(&info);
      ++registered;
    } catch (const std::exception& e) {
      blog(LOG_WARNING, "[lumaweave-fx] %s", e.what());
    }
  }
  blog(LOG_INFO, "[lumaweave-fx] %d filters registered", registered);
  return registered > 0;
}
