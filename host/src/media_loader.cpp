#include <dlfcn.h>

#include <mutex>
#include <stdexcept>

#include "lw/host/media.h"

namespace lw::host {

const MediaCalls& Media() {
  static const MediaCalls* calls = nullptr;
  static std::string error;
  static std::once_flag once;
  std::call_once(once, [] {
    // By name: the module lives beside liblwplatform.so, in the folder the program's
    // RUNPATH names (the build's platform folder, or the installed private library
    // folder), which dlopen searches for the program that calls it.
    void* module = dlopen("liblwmedia.so", RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      const char* why = dlerror();
      error = std::string("cannot load the media module for video, images and the preview: ") +
              (why != nullptr ? why : "liblwmedia.so not found");
      return;
    }
    auto entry = reinterpret_cast<decltype(&lw_media_calls)>(dlsym(module, "lw_media_calls"));
    if (entry == nullptr) {
      error = "the media module liblwmedia.so has no lw_media_calls";
      return;
    }
    calls = entry();
  });
  if (calls == nullptr) throw std::runtime_error(error);
  return *calls;
}

}  // namespace lw::host
