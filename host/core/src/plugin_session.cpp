/*
 * Drives one plug-in held through a shared PluginLibrary. The constructor queries the type,
 * version, capability and name; Start builds a HostEnvironment and its surfaces, then calls
 * CheckDll and CeateDll; Draw hands one surface to EffectOut, or two to CompositionOut for
 * composition plug-ins. Each method holds the result of Bind() for its whole duration.
 */
#include "lw/host/plugin_session.h"

#include <stdexcept>

#include "lw/clock.h"
#include "lw/plugin/identity.h"

namespace lw::host {

namespace {

std::shared_ptr<PluginLibrary> LoadLibrary(const std::filesystem::path& file,
                                           PluginSession::Load load) {
  if (load == PluginSession::Load::PrivateCopy)
    return std::make_shared<PluginLibrary>(PluginLibrary::PrivateCopy(file));
  return std::make_shared<PluginLibrary>(file);
}

}  // namespace

PluginSession::PluginSession(const std::filesystem::path& file, Load load)
    : PluginSession(LoadLibrary(file, load)) {}

PluginSession::PluginSession(std::shared_ptr<PluginLibrary> library) : library_(std::move(library)) {
  // A null library is refused here, before any call goes through it.
  if (!library_) throw std::runtime_error("no plug-in library");
  const auto bound = Bind();
  const EntryPoints& call = library_->calls();
  // The type and version results are discarded.
  call.GetPluginType();
  call.GetPluginVersion();
  // The capability a plug-in reports says which kind it is: 1 for the GL ones.
  gl_ = call.GetCapabilitySurfaceSize() == plugin::kGlCapability;
  composition_ = library_->IsComposition();
  name_ = library_->Name();
}

PluginSession::~PluginSession() {
  const auto bound = Bind();
  // ReleaseDll and the surfaces go before the library is reset.
  Release();
  // Unloaded under its context: what its globals still hold goes back there.
  library_.reset();
}

bool PluginSession::Start(DisplayMode mode, int width, int height) {
  const auto bound = Bind();
  // A repeated Start first drops the previous run.
  Release();
  try {
    environment_ = std::make_unique<HostEnvironment>(mode);
    Resize(width, height);
  } catch (...) {
    Release();
    throw;
  }
  const EntryPoints& call = library_->calls();
  if (call.CheckDll() != 1) {
    refusal_ = "the plug-in cannot run here (CheckDll)";
    return false;
  }
  // created_ is set before CeateDll, so ReleaseDll is called even when CeateDll fails; a CheckDll
  // refusal leaves it false, so ReleaseDll is not called.
  created_ = true;
  if (call.CeateDll(0, 0) != 1) {
    refusal_ = "the plug-in failed to start (CeateDll)";
    return false;
  }
  return true;
}

void PluginSession::Resize(int width, int height) {
  const auto bound = Bind();
  // Both new surfaces are built before replacing the old ones, so a throw leaves the current pair
  // intact; environment_ must already exist.
  auto first = std::make_unique<HostSurface>(environment_->directDraw(), width, height);
  std::unique_ptr<HostSurface> second;
  if (composition_) second = std::make_unique<HostSurface>(environment_->directDraw(), width, height);
  surface1_ = std::move(first);
  surface2_ = std::move(second);
}

void PluginSession::Release() {
  const auto bound = Bind();
  // ReleaseDll runs while the surfaces still exist; the surfaces are then reset before the
  // environment their DirectDraw object came from.
  if (created_) library_->calls().ReleaseDll();
  created_ = false;
  refusal_.clear();
  surface2_.reset();
  surface1_.reset();
  environment_.reset();
}

void PluginSession::Play() {
  const auto bound = Bind();
  if (running()) library_->calls().StreamOutPlay();
}

void PluginSession::Stop() {
  const auto bound = Bind();
  if (running()) library_->calls().StreamOutStop();
}

void PluginSession::Key(std::uint32_t code) {
  const auto bound = Bind();
  if (running()) library_->calls().OnKeyTrigered(code);
}

void PluginSession::KeyUp(std::uint32_t code) {
  const auto bound = Bind();
  if (running()) library_->calls().OnKeyUntrigered(code);
}

void PluginSession::Focus(bool gained) {
  const auto bound = Bind();
  if (!running()) return;
  if (gained)
    library_->calls().OnForcus(0);
  else
    library_->calls().OnUnforcus(0);
}

void PluginSession::SetClock(DWORD ms) {
  const auto bound = Bind();
  SetVirtualClock(ms);
}

void PluginSession::UseRealClock() {
  const auto bound = Bind();
  UseMonotonicClock();
}

std::int32_t PluginSession::Draw() {
  const auto bound = Bind();
  // Returns 0 when the plug-in is not running.
  if (!running()) return 0;
  const EntryPoints& call = library_->calls();
  return composition_ ? call.CompositionOut(surface1_->get(), surface2_->get())
                      : call.EffectOut(surface1_->get());
}

}  // namespace lw::host
