// What a user of a filter presses and sets: the Up, Down, Play and Stop hotkeys and
// property buttons (queued for the plug-in, which gets them at its next frame), the
// settings and the properties that show them.
#pragma once
#include <obs-module.h>

#include <string>

#include "lw/hosting/hosted_plugin.h"

namespace lw::obs {

inline constexpr const char* kSixteenBit = "sixteen_bit";
inline constexpr const char* kRgb555 = "rgb555";
inline constexpr const char* kSecondSource = "second_source";
// Draw in OBS's frame: the plug-in's picture of a frame shown in that frame, made on
// OBS's graphics thread (which waits for it), instead of two frames later from the
// filter's own thread.
inline constexpr const char* kSameFrame = "same_frame";

// One filter's controls; the hotkeys' and buttons' callbacks get it as their data.
struct Controls {
  hosting::HostedPlugin* plugin = nullptr;  // where the presses go; null: nowhere
  bool composition = false;                 // a second source to choose
  obs_hotkey_pair_id arrows = OBS_INVALID_HOTKEY_PAIR_ID;
  obs_hotkey_pair_id stream = OBS_INVALID_HOTKEY_PAIR_ID;

  // The hotkeys in Settings > Hotkeys, named after the filter type (`typeName`).
  void RegisterHotkeys(obs_source_t* source, const std::string& typeName);
  void UnregisterHotkeys();
};

void SetDefaults(obs_data_t* settings);
// The properties of a filter with these controls (null: the type's, with no buttons' target).
obs_properties_t* MakeProperties(Controls* controls);

}  // namespace lw::obs
