// The OBS module lumaweave-fx.so: one video filter per plug-in found beside it,
// registered when OBS loads the module.
#include <obs-module.h>

#include <deque>
#include <exception>
#include <string>

#include "lw/host/plugin_library.h"
#include "lw/host_calls.h"
#include "lw/hosting/module_rows.h"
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
  return "Fifteen real-time video effects as filters with hotkeys";
}

void obs_module_unload(void) {
  lw::obs::StopWorker();
}

bool obs_module_load(void) {
  int registered = 0;
  for (const lw::hosting::ModuleRow& row : lw::hosting::ModuleRows()) {
    // The plug-ins beside the module: build/obs -> build/plugins in the build tree,
    // <libdir>/<multiarch>/obs-plugins -> <libdir>/lumaweave-fx/plugins when installed
    // (and in a user's plug-in folder, bin/64bit -> lumaweave-fx/plugins).
    const std::filesystem::path file =
        lw::hosting::FindPluginNear(reinterpret_cast<const void*>(&obs_module_load),
                                    row.deliverable, {"../plugins", "../../lumaweave-fx/plugins"});
    if (file.empty()) {
      blog(LOG_WARNING, "[lumaweave-fx] the plug-in %.*s.so is not installed beside the module",
           static_cast<int>(row.deliverable.size()), row.deliverable.data());
      continue;
    }
    lw::obs::FilterKind kind;
    kind.id = "lumaweave_" + std::string(row.deliverable);
    kind.pluginFile = file;
    kind.anySize = row.anySize;
    try {
      lw::HostCallScope lock;
      const lw::host::PluginLibrary probe(file);
      kind.composition = probe.IsComposition();
      kind.displayName = probe.Name();
    } catch (const std::exception& e) {
      blog(LOG_WARNING, "[lumaweave-fx] %s", e.what());
      continue;
    }
    if (kind.displayName.empty()) kind.displayName = kind.id;
    lw::obs::FilterKind& kept = Kinds().emplace_back(std::move(kind));
    const obs_source_info info = lw::obs::FilterInfo(&kept);
    obs_register_source(&info);
    ++registered;
  }
  blog(LOG_INFO, "[lumaweave-fx] %d filters registered", registered);
  return registered > 0;
}
