// Video files and images through FFmpeg's libraries, inside the media module.
#pragma once
#include <memory>
#include <string>

#include "lw/host/io.h"

namespace lw::host {

// Decodes any file libavformat reads, scaled to the format's size; loops at the end.
std::unique_ptr<FrameSource> OpenVideoSource(const std::string& path, const StreamFormat& format);
// Encodes by extension: .mp4/.mov (H.264), .mkv (H.264), .webm (VP9 or VP8), .gif
// (a palette per frame), .avi (MPEG-4).
std::unique_ptr<FrameSink> OpenVideoSink(const std::string& path, const StreamFormat& format,
                                         const OutputSettings& settings);
// The size, rate, length and sound of a video file, from its header (decoded to the end
// where the header does not say).
VideoProbe ProbeVideo(const std::string& path);

// A video file decoded to the end: its pictures' size, their number, and the frame
// rate its stream declares. Throws std::runtime_error when the file cannot be read.
struct VideoInfo {
  int width = 0;
  int height = 0;
  int frames = 0;
  double fps = 0;
};
VideoInfo ReadVideoInfo(const std::string& path);

// The matrix players take for video that does not say: BT.709 (1) from 1280x720 up,
// BT.601 (6, SMPTE 170M) below.
int PlayersMatrix(int width, int height);

// FFmpeg's description of an error code.
std::string AvErrorText(int code);
// Keeps FFmpeg's own log quiet: the host reports failures itself, in one line.
void QuietFfmpegLog();
// FFmpeg's release and its libraries' versions, built against and loaded, as
// `ffmpeg -version` shows them: one line each.
std::string FfmpegVersions();

}  // namespace lw::host
