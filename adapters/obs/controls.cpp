/*
 * Connects OBS hotkeys, property buttons and settings to one filter's hosted plug-in. Each
 * callback gets a Controls pointer as its data and forwards Up, Down, Play or Stop to the
 * plug-in's queue. When the pointer is null or no plug-in is attached, the callback does nothing.
 * RegisterHotkeys must be paired with UnregisterHotkeys on the same Controls, because the pair ids
 * are kept in its fields.
 */
#include "controls.h"

namespace lw::obs {
namespace {

// The three Queue helpers are the only way callbacks reach the plug-in, so the null checks here
// cover every hotkey and button.
void QueueKey(void* data, std::uint32_t code) {
  if (auto* c = static_cast<Controls*>(data); c != nullptr && c->plugin != nullptr)
    c->plugin->QueueKey(code);
}
void QueuePlay(void* data) {
  if (auto* c = static_cast<Controls*>(data); c != nullptr && c->plugin != nullptr)
    c->plugin->QueuePlay();
}
void QueueStop(void* data) {
  if (auto* c = static_cast<Controls*>(data); c != nullptr && c->plugin != nullptr)
    c->plugin->QueueStop();
}

// Only the press acts; the release is ignored, so holding a key queues one event. Returning true
// tells OBS the event was handled.
bool UpHotkey(void* data, obs_hotkey_pair_id, obs_hotkey_t*, bool pressed) {
  if (pressed) QueueKey(data, hosting::kUpKey);
  return true;
}
bool DownHotkey(void* data, obs_hotkey_pair_id, obs_hotkey_t*, bool pressed) {
  if (pressed) QueueKey(data, hosting::kDownKey);
  return true;
}
bool PlayHotkey(void* data, obs_hotkey_pair_id, obs_hotkey_t*, bool pressed) {
  if (pressed) QueuePlay(data);
  return true;
}
bool StopHotkey(void* data, obs_hotkey_pair_id, obs_hotkey_t*, bool pressed) {
  if (pressed) QueueStop(data);
  return true;
}

// Buttons queue on every click. Returning false tells OBS the properties view need not be rebuilt.
bool UpButton(obs_properties_t*, obs_property_t*, void* data) {
  QueueKey(data, hosting::kUpKey);
  return false;
}
bool DownButton(obs_properties_t*, obs_property_t*, void* data) {
  QueueKey(data, hosting::kDownKey);
  return false;
}
bool PlayButton(obs_properties_t*, obs_property_t*, void* data) {
  QueuePlay(data);
  return false;
}
bool StopButton(obs_properties_t*, obs_property_t*, void* data) {
  QueueStop(data);
  return false;
}

// Only sources with video output are offered, with the name used as both label and stored value.
// Returning true keeps the enumeration going over all sources.
bool AddSourceName(void* list, obs_source_t* source) {
  if ((obs_source_get_output_flags(source) & OBS_SOURCE_VIDEO) != 0)
    obs_property_list_add_string(static_cast<obs_property_t*>(list), obs_source_get_name(source),
                                 obs_source_get_name(source));
  return true;
}

}  // namespace

// Each pair ties two keys to one id, arrows for Up and Down and stream for Play and Stop. The
// labels take the filter type as a prefix, as in "<type>: <Up text>", so filters of different
// types can be told apart in the hotkey list.
void Controls::RegisterHotkeys(obs_source_t* source, const std::string& typeName) {
  const std::string prefix = typeName + ": ";
  arrows = obs_hotkey_pair_register_source(
      source, "lumaweave.up", (prefix + obs_module_text("Hotkey.Up")).c_str(), "lumaweave.down",
      (prefix + obs_module_text("Hotkey.Down")).c_str(), UpHotkey, DownHotkey, this, this);
  stream = obs_hotkey_pair_register_source(
      source, "lumaweave.play", (prefix + obs_module_text("Hotkey.Play")).c_str(), "lumaweave.stop",
      (prefix + obs_module_text("Hotkey.Stop")).c_str(), PlayHotkey, StopHotkey, this, this);
}

void Controls::UnregisterHotkeys() {
  obs_hotkey_pair_unregister(arrows);
  obs_hotkey_pair_unregister(stream);
}

void SetDefaults(obs_data_t* settings) {
  obs_data_set_default_bool(settings, kSixteenBit, false);
  obs_data_set_default_bool(settings, kRgb555, false);
  // The empty default matches the value of the list's "None" entry, so a new filter starts with no
  // second source chosen.
  obs_data_set_default_string(settings, kSecondSource, "");
  obs_data_set_default_bool(settings, kSameFrame, false);
}

obs_properties_t* MakeProperties(Controls* controls) {
  obs_properties_t* props = obs_properties_create();
  obs_properties_add_button2(props, "up", obs_module_text("Up"), UpButton, controls);
  obs_properties_add_button2(props, "down", obs_module_text("Down"), DownButton, controls);
  obs_properties_add_button2(props, "play", obs_module_text("Play"), PlayButton, controls);
  obs_properties_add_button2(props, "stop", obs_module_text("Stop"), StopButton, controls);
  obs_properties_add_bool(props, kSixteenBit, obs_module_text("SixteenBit"));
  obs_properties_add_bool(props, kRgb555, obs_module_text("Rgb555"));
  obs_properties_add_bool(props, kSameFrame, obs_module_text("SameFrame"));
  // With null controls, which is the type's own properties, or a filter that is not a composition,
  // no second-source list is added.
  if (controls != nullptr && controls->composition) {
    obs_property_t* list =
        obs_properties_add_list(props, kSecondSource, obs_module_text("SecondSource"),
                                OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_STRING);
    // "None" is added first so it heads the list before the enumerated video sources.
    obs_property_list_add_string(list, obs_module_text("SecondSource.None"), "");
    obs_enum_sources(AddSourceName, list);
  }
  return props;
}

}  // namespace lw::obs
