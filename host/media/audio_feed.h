// A video input's sound, carried into a video output beside the rendered pictures.
#pragma once
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

namespace lw::host {

class AudioFeed {
 public:
  // Opens `input`'s best audio stream and adds a stream for it to `muxer` (before its
  // header is written): a copy of the packets where the container takes the codec, else
  // FFmpeg's own AAC (Opus for WebM) encoding. The input's timeline is counted from its
  // video stream's start, as the pictures are; nothing after `seconds` is carried.
  // Without an audio stream the feed carries nothing. Throws std::runtime_error with one
  // line naming `output` when the sound cannot be carried.
  AudioFeed(const std::string& input, const std::string& output, AVFormatContext* muxer,
            double seconds);
  ~AudioFeed();
  AudioFeed(const AudioFeed&) = delete;
  AudioFeed& operator=(const AudioFeed&) = delete;

  bool active() const { return in_ != nullptr; }
  // Writes the sound up to `seconds` of the output (interleaved with the pictures by
  // the muxer).
  void Pump(double seconds);
  // Writes the rest, up to the render's length, and drains the encoder.
  void Finish();

 private:
  struct Encoder;
  void Open(AVFormatContext* muxer);
  void Close();
  void Write(AVPacket* packet, AVRational from);
  void Decode(AVPacket* packet);
  void Encode(bool flush);
  [[noreturn]] void Fail(int code, const std::string& what) const;

  std::string input_, output_;
  double seconds_;
  AVFormatContext* in_ = nullptr;
  AVFormatContext* muxer_ = nullptr;
  AVStream* stream_ = nullptr;  // the output's
  int index_ = -1;              // the input's audio stream
  double zero_ = 0;             // the input's time of the output's first frame
  double reached_ = 0;          // how far the input has been read, in output seconds
  bool ended_ = false;
  AVPacket* packet_ = nullptr;
  Encoder* encoder_ = nullptr;  // null: packets are copied
};

}  // namespace lw::host
