// Where fxhost (and the tests and benchmarks of the build tree) find the plug-ins: the
// program's own installation or build, then FXHOST_PLUGIN_PATH.
#pragma once
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace lw::host {

// The plug-ins of the running program's own installation, found relative to the
// program's folder (bin/../lib/lumaweave-fx/plugins), so an installed tree works
// wherever it is put; for a program run from the build tree, the build's plug-in folder.
std::filesystem::path OwnPluginFolder();
// OwnPluginFolder(), then the folders of FXHOST_PLUGIN_PATH.
std::vector<std::filesystem::path> PluginSearchPath();
// The error for an empty search path, naming its folders.
std::runtime_error NoPluginsFound();
// A deliverable name or a path to a .so. Throws std::runtime_error when not found.
std::filesystem::path FindPlugin(const std::string& nameOrPath);
// Every <deliverable>.so in the search path, first occurrence of each name.
std::vector<std::filesystem::path> ListPlugins();

}  // namespace lw::host
