/*
 * Keeps a fixed table of module rows, each a deliverable name with a flag, and answers lookups
 * against it. It also locates a deliverable's shared object by looking in folders relative to the
 * directory of the file that holds a given address.
 */
#include "lw/hosting/module_rows.h"

#include <string>

#include "lw/host/plugin_library.h"

namespace lw::hosting {

namespace {

constexpr ModuleRow kModuleRows[] = {
    {"gl_split_mulch_rotation", true},
    {"gl_mulch_rotation", true},
    {"gl_mulch_cylinder", true},
    {"gl_flat_resize", true},
    {"gl_planes", true},
    {"gl_room", true},
    {"gl_flat_rotation", true},
    {"gl_flat_move", true},
    {"feedback", false},
    {"v_wrapped_slide", false},
    {"h_wrapped_slide", false},
    {"mosaic", true},
    {"v_slide", true},
    {"h_slide", true},
    {"interlaced_composition", true},
};

}  // namespace

// The span views the static table itself, so it stays valid for the whole program.
std::span<const ModuleRow> ModuleRows() {
  return kModuleRows;
}

// A linear scan in table order: the first row whose name matches exactly wins, and an unknown name
// gives null.
const ModuleRow* FindModuleRow(std::string_view deliverable) {
  for (const ModuleRow& row : kModuleRows)
    if (row.deliverable == deliverable) return &row;
  return nullptr;
}

// Returns the first folder, in the order given, that holds "<deliverable>.so" as a regular file.
// It returns an empty path when the holding file is unknown or no folder has it; filesystem errors
// count as not found.
std::filesystem::path FindPluginNear(const void* addressInModule, std::string_view deliverable,
                                     std::initializer_list<std::filesystem::path> folders) {
  namespace fs = std::filesystem;
  const fs::path module = host::FileHolding(addressInModule);
  if (module.empty()) return {};
  const fs::path here = module.parent_path();
  const std::string file = std::string(deliverable) + ".so";
  for (const fs::path& folder : folders) {
    std::error_code ec;
    const fs::path candidate = (here / folder / file).lexically_normal();
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return {};
}

}  // namespace lw::hosting
