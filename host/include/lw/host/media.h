// fxhost's media module, liblwmedia.so: everything that needs FFmpeg's libraries or SDL2
// (video files and images in and out, the live preview, FFmpeg's versions). fxhost loads
// it the first time a command needs it, so a render of raw frames or the test pattern
// into raw frames or PNG never loads FFmpeg (about 160 libraries).
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "lw/host/io.h"

namespace lw::host {

struct PartialFileCalls;  // partial_files.h

struct MediaCalls {
  // Decodes any file libavformat reads, scaled to the format's size; loops at the end.
  std::unique_ptr<FrameSource> (*openVideoSource)(const std::string& path,
                                                  const StreamFormat& format);
  // Encodes by extension: .mp4/.mov (H.264), .mkv (H.264), .webm (VP9 or VP8), .gif (a
  // palette per frame), .avi (MPEG-4).
  std::unique_ptr<FrameSink> (*openVideoSink)(const std::string& path, const StreamFormat& format,
                                              const OutputSettings& settings);
  // The size, rate, length and sound of a video file, from its header.
  VideoProbe (*probeVideo)(const std::string& path);
  // fxhost preview.
  int (*previewCommand)(const std::vector<std::string>& args);
  // FFmpeg's release and libraries, a line each.
  std::string (*ffmpegVersions)();
  // The module's outputs go into the caller's list of partial files, which its signal
  // handlers remove (the module holds its own copy of that code: partial_files.h).
  void (*usePartialFiles)(const PartialFileCalls& calls);
};

// The module's calls, loading it on first use. Throws std::runtime_error with one line
// when it cannot be loaded.
const MediaCalls& Media();

}  // namespace lw::host

// The module's one export.
extern "C" const lw::host::MediaCalls* lw_media_calls();
