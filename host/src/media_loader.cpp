#include <dlfcn.h>

#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "lw/clock.h"
#include "lw/host/media.h"
#include "lw/host/plugin_library.h"
#include "partial_files.h"

namespace lw::host {

const MediaCalls& Media() {
  static const MediaCalls* calls = nullptr;
  static std::string error;
  static std::once_flag once;
  std::call_once(once, [] {
    // Beside liblwplatform.so (the build's platform folder, or the installed private
    // library folder), found from where the platform was loaded: not through the
    // program's RUNPATH, which dlopen does not consult when a sanitizer's interceptor
    // makes the call.
    const std::filesystem::path platform =
        FileHolding(reinterpret_cast<const void*>(&timeGetTime));
    const std::string file =
        platform.empty() ? "liblwmedia.so" : (platform.parent_path() / "liblwmedia.so").string();
    void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      const char* why = dlerror();
      error = std::string("cannot load the media module for video, images and the preview: ") +
              (why != nullptr ? why : file + " not found");
      return;
    }
    auto entry = reinterpret_cast<decltype(&lw_media_calls)>(dlsym(module, "lw_media_calls"));
    if (entry == nullptr) {
      error = "the media module liblwmedia.so has no lw_media_calls";
      return;
    }
    calls = entry();
    // The module's outputs are removed on a signal by this program's handlers.
    calls->usePartialFiles(PartialFilesHere());
  });
  if (calls == nullptr) throw std::runtime_error(error);
  return *calls;
}

}  // namespace lw::host
