/*
 * Names the host from the file holding a call's return address.
 */
#include "caller.h"

#include <string>

#include "lw/host/plugin_library.h"

namespace lw::frei0r {

int TimeUnitOfCaller(void* returnAddress) {
  const std::string file = host::FileHolding(returnAddress).filename().string();
  // avfilter may match anywhere in the name, while ffmpeg and ffplay match only as a prefix.
  const bool ffmpeg = file.find("avfilter") != std::string::npos || file.rfind("ffmpeg", 0) == 0 ||
                      file.rfind("ffplay", 0) == 0;
  return ffmpeg ? 1 : 1000;
}

bool CallerIsMlt(void* returnAddress) {
  return host::FileHolding(returnAddress).filename().string().find("mltfrei0r") !=
         std::string::npos;
}

}  // namespace lw::frei0r
