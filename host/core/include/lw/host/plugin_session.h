// One plug-in instance as every host drives it: the host's side of the plug-in contract,
// written once for fxhost render, the preview and the hosting layer (frei0r, OBS).
//
// A session holds a loaded plug-in (by default a private copy, so that its globals are
// its own) and a host context of its own (lw/host_context.h: the registry values it
// reads, the host's objects and surfaces, its clock), bound to the calling thread around
// every call it makes. Sessions on other threads so run at the same time. A host that
// touches the session's surfaces itself (fills or reads them) binds the context for that
// with Bind().
//
// The lifecycle: identification when loaded; Start publishes the host's objects in the
// display mode, makes the host surfaces and calls CheckDll and CeateDll; play, stop,
// keys and focus go to the plug-in as they come; Draw calls EffectOut or CompositionOut
// on the surfaces at the clock the host set; Release calls ReleaseDll (also after a
// CeateDll that failed, so that whatever the plug-in made on the way goes) and drops the
// host's objects; a restart is Release then Start.
//
// Refusal, one policy: when CheckDll or CeateDll says no, Start returns false, refusal()
// says why in one line, and the session calls the plug-in no more until it is started
// again: events are dropped and Draw returns 0 without drawing. What a refused frame
// becomes is the host's choice (fxhost render fails, the preview shows the next plug-in,
// the adapters pass the frames through).
//
// It stands on the platform layer's host context, on Linux and in the editors' frei0r
// DLLs on Windows. The original host's test host (host/windows/lwhost.cpp) drives its
// DLLs through the real Windows APIs and its own import patching; it shares the scan
// codes and the clock rule (lw/host/contract.h) but not this class.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "lw/ddraw.h"
#include "lw/host/contract.h"
#include "lw/host/host_environment.h"
#include "lw/host/plugin_library.h"
#include "lw/host_context.h"

namespace lw::host {

class PluginSession {
 public:
  enum class Load { PrivateCopy, AsIs };
  // Loads the plug-in and identifies it (type, version, capability, name). Throws
  // std::runtime_error with one line when it cannot be loaded or is no plug-in.
  explicit PluginSession(const std::filesystem::path& file, Load load = Load::PrivateCopy);
  // A plug-in the host loaded itself, used by nothing else while the session lives.
  explicit PluginSession(std::shared_ptr<PluginLibrary> library);
  ~PluginSession();  // Release, then the library is let go under the session's context
  PluginSession(const PluginSession&) = delete;
  PluginSession& operator=(const PluginSession&) = delete;

  const PluginLibrary& library() const { return *library_; }
  const std::string& name() const { return name_; }  // the plug-in's own ("Mosaic Effect")
  bool composition() const { return composition_; }
  bool gl() const { return gl_; }  // draws with GL (the capability it reports)

  // The session's context bound to the calling thread until the result goes.
  [[nodiscard]] HostContextBinding Bind() const { return HostContextBinding(context_.get()); }

  // Starts the plug-in for host surfaces of `width` x `height` in `mode`; false when it
  // refused (see refusal()). Throws std::runtime_error when the host's objects or
  // surfaces cannot be made; nothing is then left half made. A started session is
  // released first.
  bool Start(DisplayMode mode, int width, int height);
  bool started() const { return environment_ != nullptr; }
  bool running() const { return started() && refusal_.empty(); }
  // Empty, or why the plug-in refused: "the plug-in cannot run here (CheckDll)" or
  // "the plug-in failed to start (CeateDll)".
  const std::string& refusal() const { return refusal_; }
  DisplayMode mode() const { return environment_ ? environment_->mode() : DisplayMode::Rgb565; }
  // Host surfaces of another size; the plug-in carries on. Both are made before either
  // is replaced: when one cannot be made, the old ones stay and the exception goes on.
  void Resize(int width, int height);
  void Release();

  HostSurface& surface() const { return *surface1_; }  // requires started()
  HostSurface* surface2() const { return surface2_.get(); }  // a composition's second input

  // Events, for a running plug-in only.
  void Play();
  void Stop();
  void Key(std::uint32_t code);
  void KeyUp(std::uint32_t code);
  void Focus(bool gained);

  // The session's clock: virtual at `ms`, or the real one.
  void SetClock(DWORD ms);
  void UseRealClock();

  // EffectOut or CompositionOut on the host surfaces; the plug-in's result, 0 when it is
  // not running.
  std::int32_t Draw();

 private:
  OwnedHostContext context_;
  std::shared_ptr<PluginLibrary> library_;
  std::string name_;
  bool composition_ = false, gl_ = false;
  std::unique_ptr<HostEnvironment> environment_;
  std::unique_ptr<HostSurface> surface1_, surface2_;
  bool created_ = false;  // CeateDll called: ReleaseDll due
  std::string refusal_;
};

}  // namespace lw::host
