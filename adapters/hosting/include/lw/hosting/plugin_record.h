// A plug-in as the adapters offer it to their hosts: one record, found beside the
// adapter's own module and probed one way, for the frei0r modules and the OBS module
// alike. Which plug-ins there are is the plug-in table's word (plugins/plugins.table).
#pragma once
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace lw::hosting {

// The size of the host the plug-ins were made for, which an adapter starts with before
// its host says the frames' size.
inline constexpr int kPluginWidth = 320;
inline constexpr int kPluginHeight = 240;

struct PluginRecord {
  std::string deliverable;
  std::string id;              // ModuleId(deliverable)
  std::filesystem::path file;  // the plug-in library
  std::string name;            // the plug-in's own name ("Mosaic Effect"); the id if it has none
  bool composition = false;
};

// The id a deliverable goes by in the hosts: the frei0r module's name, the OBS filter's
// id, "lumaweave_<deliverable>".
std::string ModuleId(std::string_view deliverable);
// The deliverables, in the plug-in table's order.
std::vector<std::string_view> Deliverables();

// The plug-in <deliverable>.so (.dll on Windows) in the first of `folders` (relative to
// the folder of the module holding `addressInModule`) that has it, probed for its name
// and type (under a host context of its own); on Windows the platform DLL beside it is
// loaded first (host::LoadPlatformBeside). An adapter module finds its plug-ins this way wherever its
// installation was put. Throws std::runtime_error with one line when the deliverable is
// not in the table, no folder has it, or the file is no plug-in.
PluginRecord FindHostedPlugin(const void* addressInModule, std::string_view deliverable,
                              std::initializer_list<std::filesystem::path> folders);

}  // namespace lw::hosting
