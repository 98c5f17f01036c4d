// Compiled, never linked, once per plug-in: it reads the plug-in's own source with a
// LW_DEFINE_PLUGIN that keeps only the thumbnail, and places the 284 bitmap bytes alone
// in a section, from which the build copies them into the DLL's RT_BITMAP resource.
// The bytes come from the same label and encoder as the Linux build's.
#include "lw/plugin/definition.h"

#undef LW_DEFINE_PLUGIN
#define LW_DEFINE_PLUGIN(deliverable, hooks, thumbnailLabel)                                   \
  [[gnu::used, gnu::section(".lwthumb")]] alignas(4) extern const std::array<std::uint8_t,              \
                                                                  lw::plugin::kThumbnailSize> \
      lwThumbnailBytes = lw::plugin::EncodeThumbnail(lw::plugin::DrawThumbnail(               \
          thumbnailLabel, lw::plugin::RequireIdentity(deliverable).type ==                    \
                              lw::plugin::PluginType::Composition))

#include LW_PLUGIN_SOURCE
