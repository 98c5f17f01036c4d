// One lumaweave effect as an OBS video filter: the plug-in hosted through the hosting
// layer, its hotkeys and properties, and the frame path on OBS's graphics thread.
#pragma once
#include <obs-module.h>

#include "lw/hosting/plugin_record.h"

namespace lw::obs {

// What one registered filter type hosts: one per deliverable found.
using FilterKind = hosting::PluginRecord;

// The obs_source_info of a filter type; `kind` must outlive the registration.
obs_source_info FilterInfo(FilterKind* kind);

// Lets the thread that starts and releases the filters' plug-ins finish what it was
// given (releases of filters already destroyed) and end; when the module is unloaded.
void StopWorker();

}  // namespace lw::obs
