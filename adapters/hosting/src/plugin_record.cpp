/*
 * Builds the record of a hosted plug-in. It checks the name against the identity table, finds the
 * library beside the calling module, then loads and probes it for its name and whether it is a
 * composition.
 */
#include "lw/hosting/plugin_record.h"

#include <stdexcept>

#include "lw/host/plugin_library.h"
#include "lw/host_context.h"
#include "lw/plugin/identity.h"

namespace lw::hosting {

// For example, "mosaic" becomes "lumaweave_mosaic".
std::string ModuleId(std::string_view deliverable) {
  return "lumaweave_" + std::string(deliverable);
}

// Names come in the identity table's order and view its strings, so no copies are made.
std::vector<std::string_view> Deliverables() {
  std::vector<std::string_view> names;
  for (const plugin::PluginIdentity& row : plugin::kPluginIdentities)
    names.push_back(row.deliverable);
  return names;
}

PluginRecord FindHostedPlugin(const void* addressInModule, std::string_view deliverable,
                              std::initializer_list<std::filesystem::path> folders) {
  namespace fs = std::filesystem;
  PluginRecord record;
  record.deliverable = deliverable;
  record.id = ModuleId(deliverable);
#if defined(_WIN32)
  const std::string file = record.deliverable + ".dll";
#else
  const std::string file = record.deliverable + ".so";
#endif
  // The name is checked before any search, so an unknown name throws even when a file of that name
  // exists.
  if (plugin::FindIdentity(deliverable) == nullptr)
    throw std::runtime_error(record.deliverable + " is no plug-in of the table");
  // An empty module path makes every candidate fail the check below, so the search ends in the
  // throw about the plug-in not being installed.
  const fs::path module = host::FileHolding(addressInModule);
  for (const fs::path& folder : folders) {
    std::error_code ec;
    const fs::path candidate = (module.parent_path() / folder / file).lexically_normal();
    if (!module.empty() && fs::is_regular_file(candidate, ec)) {
      record.file = candidate;
      break;
    }
  }
  if (record.file.empty())
    throw std::runtime_error("the plug-in " + file + " is not installed beside the module");
  // This runs before the probe, so the library opened below finds what is loaded beside it.
  host::LoadPlatformBeside(record.file);
  // Probed under a context of its own, as an instance is run.
  const OwnedHostContext context;
  const HostContextBinding bind(context.get());
  const host::PluginLibrary probe(record.file);
  record.composition = probe.IsComposition();
  record.name = probe.Name();
  // A plug-in that reports no name is shown under its module id, such as "lumaweave_gl_room".
  if (record.name.empty()) record.name = record.id;
  return record;
}

}  // namespace lw::hosting
