// The frei0r entry points of a module: which plug-in it hosts comes from the module's
// own row (kDeliverable), the plug-in file is found next to the module, and each
// instance is a ModuleInstance: a frei0r::Instance on the hosting layer, or, in MLT, a
// StreamMember of the OrderedStream shared by the instances MLT makes for one stream on
// its render threads.
// The header declares plain C functions without saying so; they are what the module
// exports (the build hides everything else).
#pragma GCC visibility push(default)
extern "C" {
#include <frei0r.h>
}
#pragma GCC visibility pop

#include <atomic>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string>

#include "caller.h"
#include "frei0r_instance.h"
#include "lw/hosting/plugin_record.h"
#include "ordered_stream.h"

namespace lw::frei0r {
extern const char* const kDeliverable;  // set by each module's own source
}

namespace {

namespace fs = std::filesystem;

struct Module {
  std::atomic<bool> ready{false};
  const std::string id = lw::hosting::ModuleId(lw::frei0r::kDeliverable);
  lw::hosting::PluginRecord plugin;  // once ready
  std::string explanation;           // what the host shows
};

Module& TheModule() {
  static Module module;
  return module;
}

lw::frei0r::StreamRegistry& Streams() {
  static lw::frei0r::StreamRegistry streams;
  return streams;
}

void Update(f0r_instance_t instance, double time, const uint32_t* in1, const uint32_t* in2,
            uint32_t* out, void* caller) {
  auto* self = static_cast<lw::frei0r::ModuleInstance*>(instance);
  if (self == nullptr) return;
  if (self->timeUnit == 0) self->timeUnit = lw::frei0r::TimeUnitOfCaller(caller);
  try {
    self->Update(time * self->timeUnit, in1, in2, out);
  } catch (const std::exception& e) {
    // A frame that cannot be made is left as the input; the host keeps running.
    std::fprintf(stderr, "%s: %s\n", TheModule().id.c_str(), e.what());
  }
}

}  // namespace

extern "C" {

int f0r_init() {
  static std::mutex once;  // hosts may construct from several threads at once
  std::lock_guard guard(once);
  Module& m = TheModule();
  if (m.ready) return 1;
  try {
    // The plug-in beside this module: lib\frei0r-1 -> lib\frei0r-1\lumaweave-fx in the
    // editors' trees on Windows (a folder MLT does not scan for modules; looked in first,
    // since a plugins folder beside may hold the original host's DLLs), build/frei0r ->
    // build/plugins in the build tree, <libdir>/frei0r-1 -> <libdir>/lumaweave-fx/plugins
    // when installed on Linux.
    m.plugin = lw::hosting::FindHostedPlugin(reinterpret_cast<void*>(&TheModule),
                                             lw::frei0r::kDeliverable,
                                             {"lumaweave-fx", "../plugins", "../lumaweave-fx/plugins"});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", m.id.c_str(), e.what());
    return 0;
  }
  m.explanation = m.plugin.name +
                  " from lumaweave-fx. Draws each frame at its own size, with the look it has "
                  "at 320x240, in full colour (sixteen_bit: the 16-bit look). The up, down and play "
                  "parameters count events in hundredths.";
  m.ready = true;
  return 1;
}

void f0r_deinit() {}

void f0r_get_plugin_info(f0r_plugin_info_t* info) {
  if (info == nullptr) return;
  // MLT asks before any f0r_init when it registers the module (and never calls it for
  // a transition): the description needs the plug-in's type and name.
  if (!TheModule().ready) f0r_init();
  const Module& m = TheModule();
  info->name = m.id.c_str();
  info->author = "lumaweave-fx";
  info->plugin_type = m.plugin.composition ? F0R_PLUGIN_TYPE_MIXER2 : F0R_PLUGIN_TYPE_FILTER;
  info->color_model = F0R_COLOR_MODEL_RGBA8888;
  info->frei0r_version = FREI0R_MAJOR_VERSION;
  info->major_version = 1;
  info->minor_version = 0;
  info->num_params = lw::frei0r::kParamCount;
  info->explanation = m.explanation.c_str();
}

void f0r_get_param_info(f0r_param_info_t* info, int index) {
  if (info == nullptr || index < 0 || index >= lw::frei0r::kParamCount) return;
  const lw::frei0r::ParamInfo& p = lw::frei0r::kParams[index];
  info->name = p.name;
  info->type = p.isBool ? F0R_PARAM_BOOL : F0R_PARAM_DOUBLE;
  info->explanation = p.explanation;
}

f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
  Module& m = TheModule();
  if (!m.ready && f0r_init() != 1) return nullptr;
  try {
    const auto make = [&] {
      return std::make_unique<lw::frei0r::Instance>(m.plugin.file, width, height);
    };
    std::unique_ptr<lw::frei0r::ModuleInstance> instance;
    if (lw::frei0r::CallerIsMlt(__builtin_return_address(0)))
      instance = std::make_unique<lw::frei0r::StreamMember>(
          Streams(), width, height, make, [&m](const std::string& line) {
            std::fprintf(stderr, "%s: %s\n", m.id.c_str(), line.c_str());
          });
    else
      instance = make();
    return instance.release();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", m.id.c_str(), e.what());
    return nullptr;
  }
}

void f0r_destruct(f0r_instance_t instance) {
  delete static_cast<lw::frei0r::ModuleInstance*>(instance);
}

void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
  auto* self = static_cast<lw::frei0r::ModuleInstance*>(instance);
  if (self == nullptr || param == nullptr) return;
  self->SetParam(index, *static_cast<const double*>(param));
}

void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
  auto* self = static_cast<lw::frei0r::ModuleInstance*>(instance);
  if (self == nullptr || param == nullptr || index < 0 || index >= lw::frei0r::kParamCount) return;
  *static_cast<double*>(param) = self->GetParam(index);
}

void f0r_update(f0r_instance_t instance, double time, const uint32_t* in, uint32_t* out) {
  Update(instance, time, in, nullptr, out, __builtin_return_address(0));
}

void f0r_update2(f0r_instance_t instance, double time, const uint32_t* in1, const uint32_t* in2,
                 const uint32_t* in3, uint32_t* out) {
  (void)in3;
  Update(instance, time, in1, in2, out, __builtin_return_address(0));
}

}  // extern "C"
