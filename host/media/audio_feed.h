// A video input's other streams, carried into a video output beside the rendered
// pictures: every sound stream, the subtitles and the chapters.
#pragma once
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

namespace lw::host {

class AudioFeed {
 public:
  // Opens `input` and adds to `muxer` (before its header is written) a stream for each of
  // its sound streams, in their order, and for each subtitle stream the container takes,
  // with their language, title and disposition; and its chapters where the container
  // takes them. A sound is copied where the container takes its codec as it is, else
  // encoded (AAC for MP4, MOV and AVI; Opus for WebM and Matroska), with one line on
  // stderr saying so. Text subtitles are copied or converted to the container's own
  // (mov_text, WebVTT, SubRip). What the output cannot carry is named in one line on
  // stderr; a render never fails for its sound. The input's timeline is counted from its
  // video stream's start, as the pictures are; nothing after `seconds` is carried.
  // Throws std::runtime_error with one line naming `output` when the input cannot be read.
  AudioFeed(const std::string& input, const std::string& output, AVFormatContext* muxer,
            double seconds);
  ~AudioFeed();
  AudioFeed(const AudioFeed&) = delete;
  AudioFeed& operator=(const AudioFeed&) = delete;

  bool active() const { return in_ != nullptr; }
  // Writes the streams up to `seconds` of the output (interleaved with the pictures by
  // the muxer).
  void Pump(double seconds);
  // Writes the rest, up to the render's length, and drains the encoders.
  void Finish();

 private:
  struct Encoder;
  struct TextConverter;
  struct Track;
  void Open();
  void AddSound(int index, std::vector<std::string>& leftOut);
  void AddSubtitles(int index, std::vector<std::string>& leftOut);
  void AddChapters(std::vector<std::string>& leftOut);
  AVStream* NewStream(int index);
  void Close();
  void Read(double until);
  void Copy(Track& track, AVPacket* packet);
  void Write(AVPacket* packet, AVRational from, AVStream* to);
  void Decode(Track& track, AVPacket* packet);
  void Encode(Track& track, bool flush);
  void Convert(Track& track, AVPacket* packet);
  std::string Describe(int index) const;
  [[noreturn]] void Fail(int code, const std::string& what) const;

  std::string input_, output_;
  double seconds_;
  AVFormatContext* in_ = nullptr;
  AVFormatContext* muxer_ = nullptr;
  std::vector<std::unique_ptr<Track>> tracks_;
  std::vector<Track*> trackOf_;  // by the input's stream index; null: not carried
  double zero_ = 0;              // the input's time of the output's first frame
  double reached_ = 0;           // how far the input has been read, in output seconds
  bool ended_ = false;
  AVPacket* packet_ = nullptr;
};

}  // namespace lw::host
