// One lumaweave effect as an OBS video filter: the plug-in hosted through the hosting
// layer, its hotkeys and properties, and the frame path on OBS's graphics thread.
#pragma once
#include <obs-module.h>

#include <filesystem>
#include <string>

namespace lw::obs {

// What one registered filter type hosts: one per deliverable found.
struct FilterKind {
  std::string id;           // lumaweave_<deliverable>
  std::string displayName;  // the plug-in's own name
  std::filesystem::path pluginFile;
  bool anySize = false;
  bool composition = false;
};

// The obs_source_info of a filter type; `kind` must outlive the registration.
obs_source_info FilterInfo(FilterKind* kind);

// Lets the thread that starts and releases the filters' plug-ins finish what it was
// given (releases of filters already destroyed) and end; when the module is unloaded.
void StopWorker();

}  // namespace lw::obs
