// The hooks of every row of plugins/plugins.table, declared in lw::effects, and the row
// each belongs to: an effect source includes this, defines its row's hooks (`const
// plugin::PluginHooks kRoomHooks = ...;`) and reads its own identity through them
// (IdentityOf<kRoomHooks>()), so no effect types its deliverable's name.
#pragma once
#include "lw/plugin/entry_points.h"

namespace lw::plugin {

// The index of the row whose hooks these are; -1 for hooks of no row.
template <const PluginHooks& kHooks>
inline constexpr int kHooksRow = -1;

}  // namespace lw::plugin

// Made by the build from the table: each row's hooks and its kHooksRow.
#include "lw/plugin/effect_hooks.inc"

namespace lw::plugin {

// The identity row of the deliverable whose hooks these are.
template <const PluginHooks& kHooks>
consteval const PluginIdentity& IdentityOf() {
  static_assert(kHooksRow<kHooks> >= 0, "these hooks are named by no row of plugins/plugins.table");
  return kPluginIdentities[static_cast<std::size_t>(kHooksRow<kHooks>)];
}

}  // namespace lw::plugin
