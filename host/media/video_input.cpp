// Video input: any file libavformat opens, its best video stream decoded, scaled to the
// surface size as 8-bit RGB and packed into the surface's layout. Frames are taken by
// time, not by count: output frame i shows the picture on screen at i / fps, so the
// pictures keep the input's timing (and its sound's) at any output rate and through a
// variable rate. The file starts over when the render asks for more than it holds.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "video.h"

namespace lw::host {
namespace {

std::string PixelFormatName(int format) {
  const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(format));
  return name != nullptr ? name : "unknown";
}

class VideoDecoder {
 public:
  VideoDecoder(const std::string& path, int width, int height)
      : path_(path), width_(width), height_(height) {
    try {
      Open();
    } catch (...) {
      Close();  // the destructor does not run for a constructor that throws
      throw;
    }
  }

  ~VideoDecoder() { Close(); }

  VideoDecoder(const VideoDecoder&) = delete;
  VideoDecoder& operator=(const VideoDecoder&) = delete;

  double FrameRate() const {
    const AVRational rate = format_->streams[stream_]->avg_frame_rate;
    return rate.den > 0 ? av_q2d(rate) : 0;
  }

  const AVFormatContext& container() const { return *format_; }
  const AVStream& stream() const { return *format_->streams[stream_]; }

  // The stream's start in seconds of the file's timeline: the time the output's first
  // frame stands for. The stream's declared start, else its first picture's.
  double StartSeconds() const {
    const AVStream& s = stream();
    if (s.start_time != AV_NOPTS_VALUE) return s.start_time * av_q2d(s.time_base);
    return 0;
  }

  // The last picture's time in seconds from StartSeconds().
  double PictureSeconds() const { return pictureSeconds_; }

  // The next picture, scaled (a size of 0 keeps the picture's own); false at the end
  // of the stream.
  bool Read(RgbImage& image) {
    for (;;) {
      int r = avcodec_receive_frame(codec_, frame_);
      if (r == 0) {
        if (frame_->best_effort_timestamp != AV_NOPTS_VALUE) {
          lastTime_ = frame_->best_effort_timestamp;
          pictureSeconds_ = lastTime_ * av_q2d(stream().time_base) - StartSeconds();
        } else {
          // No timestamp: one frame on at the declared rate.
          const double rate = FrameRate();
          pictureSeconds_ += rate > 0 ? 1 / rate : 0;
        }
        Convert(image);
        av_frame_unref(frame_);
        return true;
      }
      if (r == AVERROR_EOF) {
        CheckComplete();
        return false;
      }
      if (r != AVERROR(EAGAIN)) Fail(r, "corrupt video data");
      r = av_read_frame(format_, packet_);
      if (r == AVERROR_EOF) {
        avcodec_send_packet(codec_, nullptr);  // drain what the decoder holds
        continue;
      }
      if (r < 0) Fail(r, "the file is damaged");
      if (packet_->stream_index == stream_) {
        if (packet_->flags & AV_PKT_FLAG_CORRUPT) {
          av_packet_unref(packet_);
          throw Error("the file is truncated or damaged");
        }
        r = avcodec_send_packet(codec_, packet_);
        if (r < 0 && r != AVERROR(EAGAIN)) {
          av_packet_unref(packet_);
          Fail(r, "corrupt video data");
        }
      }
      av_packet_unref(packet_);
    }
  }

 private:
  void Open() {
    QuietFfmpegLog();
    int r = avformat_open_input(&format_, path_.c_str(), nullptr, nullptr);
    if (r < 0) Fail(r);
    if ((r = avformat_find_stream_info(format_, nullptr)) < 0) Fail(r);
    const AVCodec* codec = nullptr;
    stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (stream_ == AVERROR_STREAM_NOT_FOUND) throw Error("it holds no video stream");
    if (stream_ == AVERROR_DECODER_NOT_FOUND || codec == nullptr) {
      const AVCodecParameters* par = format_->streams[0]->codecpar;
      for (unsigned i = 0; i < format_->nb_streams; ++i)
        if (format_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
          par = format_->streams[i]->codecpar;
      throw Error(std::string("this FFmpeg cannot decode its video (codec ") +
                  avcodec_get_name(par->codec_id) + ")");
    }
    if (stream_ < 0) Fail(stream_);
    codec_ = avcodec_alloc_context3(codec);
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    if (codec_ == nullptr || packet_ == nullptr || frame_ == nullptr) throw Error("out of memory");
    if ((r = avcodec_parameters_to_context(codec_, format_->streams[stream_]->codecpar)) < 0) Fail(r);
    if ((r = avcodec_open2(codec_, codec, nullptr)) < 0) Fail(r);
  }

  void Close() {
    sws_freeContext(scaler_);
    scaler_ = nullptr;
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&codec_);
    avformat_close_input(&format_);
  }

  std::runtime_error Error(const std::string& why) const {
    return std::runtime_error("cannot read " + path_ + ": " + why);
  }
  [[noreturn]] void Fail(int code, const std::string& what = "") const {
    throw Error(what.empty() ? AvErrorText(code) : what + " (" + AvErrorText(code) + ")");
  }

  // When the container's header says how long the stream is, the pictures must reach
  // that far: a file cut short ends early.
  void CheckComplete() const {
    const AVStream* stream = format_->streams[stream_];
    std::int64_t duration = stream->duration;
    if (duration == AV_NOPTS_VALUE && format_->duration != AV_NOPTS_VALUE)
      duration = av_rescale_q(format_->duration, AV_TIME_BASE_Q, stream->time_base);
    if (format_->duration_estimation_method != AVFMT_DURATION_FROM_STREAM ||
        duration == AV_NOPTS_VALUE || duration <= 0 || lastTime_ == AV_NOPTS_VALUE)
      return;
    AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    if (rate.num <= 0) return;
    const std::int64_t frame = av_rescale_q(1, av_inv_q(rate), stream->time_base);
    const std::int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    if (lastTime_ + 3 * frame < start + duration)
      throw Error("the file ends early (truncated?)");
  }

  void Convert(RgbImage& image) {
    if (frame_->width <= 0 || frame_->height <= 0 || frame_->format < 0)
      throw Error("a decoded picture has no size");
    const int width = width_ > 0 ? width_ : frame_->width;
    const int height = height_ > 0 ? height_ : frame_->height;
    scaler_ = sws_getCachedContext(scaler_, frame_->width, frame_->height,
                                   static_cast<AVPixelFormat>(frame_->format), width, height,
                                   AV_PIX_FMT_RGB24, SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
    if (scaler_ == nullptr)
      throw Error(std::string("cannot convert its pictures (pixel format ") +
                  PixelFormatName(frame_->format) + ")");
    image.width = width;
    image.height = height;
    image.rgb.resize(static_cast<std::size_t>(width) * height * 3);
    std::uint8_t* planes[4] = {image.rgb.data(), nullptr, nullptr, nullptr};
    int strides[4] = {width * 3, 0, 0, 0};
    sws_scale(scaler_, frame_->data, frame_->linesize, 0, frame_->height, planes, strides);
  }

  std::string path_;
  int width_, height_;
  AVFormatContext* format_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  SwsContext* scaler_ = nullptr;
  int stream_ = -1;
  std::int64_t lastTime_ = AV_NOPTS_VALUE;
  double pictureSeconds_ = 0;
};

class VideoSource : public FrameSource {
 public:
  VideoSource(const std::string& path, const StreamFormat& format)
      : path_(path), format_(format), decoder_(Open()) {
    // Decode the first picture now, so an unreadable file fails before the render starts.
    if (!decoder_->Read(next_)) throw std::runtime_error("cannot read " + path + ": it holds no video frames");
    nextSeconds_ = decoder_->PictureSeconds();
    const double rate = decoder_->FrameRate();
    pictureLength_ = rate > 0 ? 1 / rate : 1 / format_.fps;
  }

  void Next(Frame& frame) override {
    // The picture whose time is nearest before the middle of this output frame.
    const double until = (index_++ + 0.5) / format_.fps;
    while (!haveCurrent_ || nextSeconds_ <= until) {
      std::swap(current_, next_);
      haveCurrent_ = true;
      const double shown = nextSeconds_;
      if (!decoder_->Read(next_)) {
        // Start over from the beginning, one picture's length after the last one:
        // reopening works for every container, seekable or not.
        loopSeconds_ = shown + pictureLength_;
        decoder_ = Open();
        if (!decoder_->Read(next_))
          throw std::runtime_error("cannot read " + path_ + ": it holds no video frames");
      }
      nextSeconds_ = std::max(shown, loopSeconds_ + decoder_->PictureSeconds());
    }
    ToFrame(current_, format_.layout, frame);
  }

 private:
  std::unique_ptr<VideoDecoder> Open() const {
    return std::make_unique<VideoDecoder>(path_, format_.width, format_.height);
  }

  std::string path_;
  StreamFormat format_;
  std::unique_ptr<VideoDecoder> decoder_;
  RgbImage current_;         // the picture shown now; its buffer serves every frame
  RgbImage next_;            // the one after it, decoded ahead
  double nextSeconds_ = 0;   // its time on the output's timeline
  double loopSeconds_ = 0;   // where the file's current pass starts on that timeline
  double pictureLength_ = 0;
  bool haveCurrent_ = false;
  std::int64_t index_ = 0;
};

}  // namespace

std::unique_ptr<FrameSource> OpenVideoSource(const std::string& path, const StreamFormat& format) {
  return std::make_unique<VideoSource>(path, format);
}

VideoProbe ProbeVideo(const std::string& path) {
  VideoDecoder decoder(path, 0, 0);
  const AVStream& stream = decoder.stream();
  const AVFormatContext& file = decoder.container();
  VideoProbe probe;
  probe.width = stream.codecpar->width;
  probe.height = stream.codecpar->height;
  probe.fps = decoder.FrameRate();
  const AVRational real = stream.r_frame_rate;
  if (probe.fps <= 0 && real.num > 0 && real.den > 0) probe.fps = av_q2d(real);
  // A variable rate: the rate the stream's timestamps need differs from the average.
  probe.variableRate = real.num > 0 && real.den > 0 && probe.fps > 0 &&
                       std::abs(av_q2d(real) - probe.fps) > 0.01 * probe.fps;
  double seconds = 0;
  if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0)
    seconds = stream.duration * av_q2d(stream.time_base);
  else if (file.duration != AV_NOPTS_VALUE && file.duration > 0)
    seconds = static_cast<double>(file.duration) / AV_TIME_BASE;
  if (probe.fps > 0 && seconds > 0)
    probe.frames = static_cast<int>(std::lround(seconds * probe.fps));
  else if (stream.nb_frames > 0)
    probe.frames = static_cast<int>(stream.nb_frames);
  for (unsigned i = 0; i < file.nb_streams; ++i)
    if (file.streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) probe.hasAudio = true;
  if (probe.width <= 0 || probe.height <= 0 || probe.fps <= 0 || probe.frames <= 0) {
    // The header does not say: decode it to the end.
    const VideoInfo info = ReadVideoInfo(path);
    probe.width = info.width;
    probe.height = info.height;
    if (probe.fps <= 0) probe.fps = info.fps > 0 ? info.fps : 25;
    probe.frames = info.frames;
  }
  if (probe.frames <= 0) throw std::runtime_error("cannot read " + path + ": it holds no video frames");
  return probe;
}

VideoInfo ReadVideoInfo(const std::string& path) {
  VideoDecoder decoder(path, 0, 0);
  VideoInfo info;
  info.fps = decoder.FrameRate();
  RgbImage image;
  while (decoder.Read(image)) {
    ++info.frames;
    info.width = image.width;
    info.height = image.height;
  }
  return info;
}

}  // namespace lw::host
