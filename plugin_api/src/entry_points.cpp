// The seventeen exported entry points, shared by every plug-in. Each forwards to the
// hook its effect supplies, or returns the fixed code of the identity table.
#include "lw/plugin/entry_points.h"

#if defined(_WIN32)
// A DLL's exports are named by plugin_api/exports.def.
#define LW_EXPORT extern "C"
#else
#define LW_EXPORT extern "C" LW_API
#endif

namespace lw::plugin {

namespace {
// Each entry point re-reads the plug-in's hooks and identity through these helpers, which assume
// ThisPlugin() holds non-null pointers to both.
const PluginHooks& Hooks() { return *ThisPlugin().hooks; }
const PluginIdentity& Identity() { return *ThisPlugin().identity; }
}  // namespace

}  // namespace lw::plugin

using namespace lw::plugin;

LW_EXPORT std::int32_t LW_CALL GetPluginName(const char** name, std::uint32_t* size) {
  return HandOutName(ThisPlugin().name, name, size);
}

LW_EXPORT std::int32_t LW_CALL GetPluginType() { return static_cast<std::int32_t>(Identity().type); }

LW_EXPORT std::int32_t LW_CALL GetPluginVersion() { return kInterfaceVersion; }

LW_EXPORT std::int32_t LW_CALL GetCapabilitySurfaceSize() { return CapabilityOf(Identity().family); }

LW_EXPORT std::int32_t LW_CALL CheckDll() {
  // A plug-in without this hook reports the fixed idle result instead.
  return Hooks().checkDll ? Hooks().checkDll() : kIdleCheckDllResult;
}

// Both arguments are ignored; creation depends only on the hook.
LW_EXPORT std::int32_t LW_CALL CeateDll(std::uint32_t, std::uint32_t) {
  return Hooks().createDll ? Hooks().createDll() : kIdleCeateDllResult;
}

LW_EXPORT std::int32_t LW_CALL ReleaseDll() {
  if (Hooks().releaseDll) Hooks().releaseDll();
  // The code is the same whether or not a hook ran, so releasing before creation or twice still
  // returns it.
  return kReleaseDllResult;
}

LW_EXPORT std::int32_t LW_CALL EffectOut(lw::Surface* surface) {
  // A frame call meant for the other plug-in type returns the idle result without reaching the
  // hook, leaving the surface untouched.
  if (Identity().type != PluginType::Effect || !Hooks().effectOut) return kIdleFrameResult;
  return Hooks().effectOut(surface);
}

LW_EXPORT std::int32_t LW_CALL CompositionOut(lw::Surface* first, lw::Surface* second) {
  if (Identity().type != PluginType::Composition || !Hooks().compositionOut)
    return kIdleFrameResult;
  return Hooks().compositionOut(first, second);
}

LW_EXPORT std::int32_t LW_CALL GenerateOut() { return kGenerateOutResult; }

LW_EXPORT std::int32_t LW_CALL OnKeyTrigered(std::uint32_t key) {
  // Only the low byte reaches the hook: 0x1C8 arrives as 200, 0xFFFFFFD0 as 208.
  if (Hooks().keyTriggered) Hooks().keyTriggered(static_cast<std::uint8_t>(key & 0xFF));
  return kOnKeyTrigeredResult;
}

// These ignore their argument and return fixed codes.
LW_EXPORT std::int32_t LW_CALL OnKeyUntrigered(std::uint32_t) { return kOnKeyUntrigeredResult; }
LW_EXPORT std::int32_t LW_CALL OnForcus(std::uint32_t) { return kOnForcusResult; }
LW_EXPORT std::int32_t LW_CALL OnUnforcus(std::uint32_t) { return kOnUnforcusResult; }

LW_EXPORT std::int32_t LW_CALL StreamOutPlay() {
  if (Hooks().streamOutPlay) Hooks().streamOutPlay();
  // The hook's outcome is discarded; the identity row fixes the result.
  return Identity().streamOutPlayResult;
}

LW_EXPORT std::int32_t LW_CALL StreamOutPause() { return kStreamOutPauseResult; }
LW_EXPORT std::int32_t LW_CALL StreamOutStop() { return kStreamOutStopResult; }
