// What differs between the plug-ins as the adapters host them: one row per deliverable.
#pragma once
#include <filesystem>
#include <initializer_list>
#include <span>
#include <string_view>

namespace lw::hosting {

// The surface size of a plug-in that works at one size only.
inline constexpr int kPluginWidth = 320;
inline constexpr int kPluginHeight = 240;

struct ModuleRow {
  std::string_view deliverable;
  // The plug-in works on a surface of any size (the GL plug-ins draw their picture at
  // it; mosaic, the slides and the composition are pixel rules that run at any size);
  // the others (feedback and the wrapped slides, whose work surface is 320x240) get
  // 320x240 and the hosting layer scales each frame down and the result back up.
  bool anySize;
};

// Every row, in the order the adapters list them.
std::span<const ModuleRow> ModuleRows();
// The row of a deliverable; nullptr when there is none.
const ModuleRow* FindModuleRow(std::string_view deliverable);

// The plug-in file <deliverable>.so in the first of `folders` (relative to the folder of
// the module holding `addressInModule`) that has it; empty when none does. An adapter
// module finds its plug-ins this way wherever its installation was put.
std::filesystem::path FindPluginNear(const void* addressInModule, std::string_view deliverable,
                                     std::initializer_list<std::filesystem::path> folders);

}  // namespace lw::hosting
