// What differs between the plug-ins as the adapters host them: one row per deliverable.
#pragma once
#include <filesystem>
#include <initializer_list>
#include <span>
#include <string_view>

namespace lw::hosting {

// The size of the host the plug-ins were made for, which an adapter starts with before
// its host says the frames' size.
inline constexpr int kPluginWidth = 320;
inline constexpr int kPluginHeight = 240;

// Every plug-in draws its picture at the size of the frames it is handed: what differs
// between them as the adapters host them is their name alone.
struct ModuleRow {
  std::string_view deliverable;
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
