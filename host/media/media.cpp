// The media module's own export, and FFmpeg's small helpers.
#include "lw/host/media.h"

#include <cstdio>
#include <sstream>

#include "lw/host/commands.h"
#include "partial_files.h"
#include "video.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <string>

namespace lw::host {

// The buffer starts zeroed and av_strerror is bounded by its size, so the returned text always
// ends inside it; av_strerror's own return code is not checked.
std::string AvErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// This sets FFmpeg's process-wide log level, so it silences every later FFmpeg call, not just one
// context.
void QuietFfmpegLog() {
  av_log_set_level(AV_LOG_QUIET);
}

namespace {

// "57. 28.100 / 57. 28.100": built against, then loaded.
std::string LibraryVersions(unsigned built, unsigned loaded) {
  // The widths are minimums that pad with spaces to keep the columns aligned, and snprintf
  // truncates rather than overruns if the text were ever longer than 64 bytes.
  char text[64];
  std::snprintf(text, sizeof text, "%2u.%3u.%3u / %2u.%3u.%3u", AV_VERSION_MAJOR(built),
                AV_VERSION_MINOR(built), AV_VERSION_MICRO(built), AV_VERSION_MAJOR(loaded),
                AV_VERSION_MINOR(loaded), AV_VERSION_MICRO(loaded));
  return text;
}

}  // namespace

// Each LIB*_VERSION_INT comes from the headers at compile time, while each *_version() call asks
// the library loaded now, so the two halves of a line differ when the program runs against other
// FFmpeg libraries than it was built with.
std::string FfmpegVersions() {
  std::ostringstream out;
  out << "FFmpeg        " << av_version_info() << "\n"
      << "libavutil     " << LibraryVersions(LIBAVUTIL_VERSION_INT, avutil_version()) << "\n"
      << "libavcodec    " << LibraryVersions(LIBAVCODEC_VERSION_INT, avcodec_version()) << "\n"
      << "libavformat   " << LibraryVersions(LIBAVFORMAT_VERSION_INT, avformat_version()) << "\n"
      << "libswscale    " << LibraryVersions(LIBSWSCALE_VERSION_INT, swscale_version()) << "\n";
  return out.str();
}

}  // namespace lw::host

// C linkage with default visibility lets this function be looked up by its plain name in the built
// library.
extern "C" __attribute__((visibility("default"))) const lw::host::MediaCalls* lw_media_calls() {
  // This is a function-local static, so it is built once on the first call and the returned
  // pointer stays valid for the program's life. Aggregate initialisation is positional, so this
  // order must follow MediaCalls' field order.
  static const lw::host::MediaCalls calls{lw::host::OpenVideoSource, lw::host::OpenVideoSink,
                                          lw::host::ProbeVideo, lw::host::PreviewCommand,
                                          lw::host::FfmpegVersions, lw::host::UsePartialFiles};
  return &calls;
}
