#include "lw/hosting/module_rows.h"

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

const ModuleRow* FindModuleRow(std::string_view deliverable) {
  for (const ModuleRow& row : kModuleRows)
    if (row.deliverable == deliverable) return &row;
  return nullptr;
}

}  // namespace lw::hosting
