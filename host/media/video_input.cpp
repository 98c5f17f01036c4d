// Video input: any file libavformat opens, its best video stream decoded, scaled to the
// surface size as 8-bit RGB and packed into the surface's layout. Frames are taken by
// time, not by count: output frame i shows the picture on screen at i / fps, so the
// pictures keep the input's timing (and its sound's) at any output rate and through a
// variable rate. The file starts over when the render asks for more than it holds.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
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

// The matrices swscale converts with (its SWS_CS_* numbers are FFmpeg's AVColorSpace).
bool ScalerKnowsMatrix(int matrix) {
  return matrix == AVCOL_SPC_BT709 || matrix == AVCOL_SPC_FCC || matrix == AVCOL_SPC_BT470BG ||
         matrix == AVCOL_SPC_SMPTE170M || matrix == AVCOL_SPC_SMPTE240M ||
         matrix == AVCOL_SPC_BT2020_NCL;
}

// A picture's colours as fxhost takes them: its tags, and where it has none what players
// take (BT.709 in HD, BT.601 below, TV range); a JPEG pixel format is full range.
ColourDescription Describe(int matrix, int primaries, int transfer, int range, int format,
                           int width, int height) {
  const int guess = PlayersMatrix(width, height);
  ColourDescription colour;
  colour.matrix = ScalerKnowsMatrix(matrix) ? matrix : guess;
  colour.primaries = primaries != AVCOL_PRI_UNSPECIFIED && primaries != AVCOL_PRI_RESERVED &&
                             primaries != AVCOL_PRI_RESERVED0
                         ? primaries
                         : guess == AVCOL_SPC_BT709 ? AVCOL_PRI_BT709 : AVCOL_PRI_SMPTE170M;
  colour.transfer = transfer != AVCOL_TRC_UNSPECIFIED && transfer != AVCOL_TRC_RESERVED &&
                            transfer != AVCOL_TRC_RESERVED0
                        ? transfer
                        : guess == AVCOL_SPC_BT709 ? AVCOL_TRC_BT709 : AVCOL_TRC_SMPTE170M;
  colour.fullRange = range == AVCOL_RANGE_JPEG || format == AV_PIX_FMT_YUVJ420P ||
                     format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P ||
                     format == AV_PIX_FMT_YUVJ440P || format == AV_PIX_FMT_YUVJ411P;
  return colour;
}

ColourDescription Describe(const AVCodecParameters& par) {
  return Describe(par.color_space, par.color_primaries, par.color_trc, par.color_range,
                  par.format, par.width, par.height);
}

// High dynamic range: its pictures need tone mapping, which fxhost does not do.
const char* HdrTransfer(int transfer) {
  if (transfer == AVCOL_TRC_SMPTE2084) return "PQ";
  if (transfer == AVCOL_TRC_ARIB_STD_B67) return "HLG";
  return nullptr;
}

// The turn the display matrix asks for, in degrees clockwise (0 to 359); 0 without one.
int RotationOf(const AVStream& stream) {
  const auto* matrix = reinterpret_cast<const std::int32_t*>(
      av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
  if (matrix == nullptr) return 0;
  const double angle = av_display_rotation_get(matrix);
  if (std::isnan(angle)) return 0;
  const int degrees = static_cast<int>(std::lround(-angle)) % 360;
  return degrees < 0 ? degrees + 360 : degrees;
}

// How a stored picture is turned upright: transposed (x and y swapped), then mirrored.
// The same turns and flips as ffmpeg's autorotate makes of the display matrix.
struct Orientation {
  bool transpose = false, hflip = false, vflip = false;
  bool any() const { return transpose || hflip || vflip; }
};

Orientation OrientationOf(const AVStream& stream) {
  const auto* matrix = reinterpret_cast<const std::int32_t*>(
      av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
  Orientation o;
  if (matrix == nullptr) return o;
  switch (RotationOf(stream)) {
    case 90:
      o.transpose = true;
      o.hflip = matrix[3] <= 0;
      break;
    case 180:
      o.hflip = matrix[0] < 0;
      o.vflip = matrix[4] < 0;
      break;
    case 270:
      o.transpose = true;
      o.vflip = true;
      o.hflip = matrix[3] < 0;
      break;
    case 0:
      o.vflip = matrix[4] < 0;
      break;
    default:
      break;  // another angle: kept as stored (fxhost says so)
  }
  return o;
}

// `in` turned as `o` says into `out`.
void Reorient(const RgbImage& in, Orientation o, RgbImage& out) {
  out.width = o.transpose ? in.height : in.width;
  out.height = o.transpose ? in.width : in.height;
  out.rgb.resize(in.rgb.size());
  for (int y = 0; y < out.height; ++y) {
    const int sy = o.vflip ? out.height - 1 - y : y;
    std::uint8_t* to = out.rgb.data() + static_cast<std::size_t>(y) * out.width * 3;
    for (int x = 0; x < out.width; ++x, to += 3) {
      const int sx = o.hflip ? out.width - 1 - x : x;
      const int ix = o.transpose ? sy : sx, iy = o.transpose ? sx : sy;
      const std::uint8_t* from = in.rgb.data() + (static_cast<std::size_t>(iy) * in.width + ix) * 3;
      to[0] = from[0];
      to[1] = from[1];
      to[2] = from[2];
    }
  }
}

// Matroska's and WebM's streams carry no length; ffmpeg and mkvmerge write a DURATION
// tag ("00:00:03.023000000": where the stream ends on the file's timeline). Negative
// without one.
double DurationTag(const AVStream& stream) {
  const AVDictionaryEntry* tag = av_dict_get(stream.metadata, "DURATION", nullptr, 0);
  int hours = 0, minutes = 0;
  double seconds = 0;
  if (tag == nullptr || std::sscanf(tag->value, "%d:%d:%lf", &hours, &minutes, &seconds) != 3)
    return -1;
  return hours * 3600.0 + minutes * 60.0 + seconds;
}

class VideoDecoder {
 public:
  VideoDecoder(const std::string& path, int width, int height, bool autorotate = false)
      : path_(path), width_(width), height_(height), autorotate_(autorotate) {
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
    const AVCodecParameters& par = *format_->streams[stream_]->codecpar;
    if (const char* hdr = HdrTransfer(par.color_trc))
      throw Error(std::string("its video is high dynamic range (") + hdr + ", " +
                  (par.color_primaries == AVCOL_PRI_BT2020 ? "BT.2020" : "wide gamut") +
                  "); fxhost takes SDR video: tone-map it first, e.g. ffmpeg -vf "
                  "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=hable,"
                  "zscale=t=bt709:m=bt709:r=tv,format=yuv420p");
    if (autorotate_) orientation_ = OrientationOf(*format_->streams[stream_]);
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

  // The picture as 8-bit RGB at the size asked for, upright where autorotate says, its
  // YUV read with its own matrix and range.
  void Convert(RgbImage& image) {
    if (frame_->width <= 0 || frame_->height <= 0 || frame_->format < 0)
      throw Error("a decoded picture has no size");
    // The size asked for is the upright picture's: scaled before it is turned.
    const int shownWidth = orientation_.transpose ? frame_->height : frame_->width;
    const int shownHeight = orientation_.transpose ? frame_->width : frame_->height;
    int width = width_ > 0 ? width_ : shownWidth;
    int height = height_ > 0 ? height_ : shownHeight;
    if (orientation_.transpose) std::swap(width, height);
    SwsContext* scaler = sws_getCachedContext(
        scaler_, frame_->width, frame_->height, static_cast<AVPixelFormat>(frame_->format), width,
        height, AV_PIX_FMT_RGB24, SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr,
        nullptr, nullptr);
    if (scaler == nullptr)
      throw Error(std::string("cannot convert its pictures (pixel format ") +
                  PixelFormatName(frame_->format) + ")");
    const AVCodecParameters& par = *stream().codecpar;
    const auto tag = [](int own, int stream, int none) { return own != none ? own : stream; };
    const ColourDescription colour = Describe(
        tag(frame_->colorspace, par.color_space, AVCOL_SPC_UNSPECIFIED),
        AVCOL_PRI_UNSPECIFIED, AVCOL_TRC_UNSPECIFIED,
        tag(frame_->color_range, par.color_range, AVCOL_RANGE_UNSPECIFIED), frame_->format,
        frame_->width, frame_->height);
    if (scaler != scaler_ || colour.matrix != matrix_ || colour.fullRange != fullRange_) {
      // A new scaler, or a picture coded otherwise than the last: convert with its own.
      const int* coefficients = sws_getCoefficients(colour.matrix);
      sws_setColorspaceDetails(scaler, coefficients, colour.fullRange ? 1 : 0, coefficients, 1, 0,
                               1 << 16, 1 << 16);
      matrix_ = colour.matrix;
      fullRange_ = colour.fullRange;
    }
    scaler_ = scaler;
    RgbImage& scaled = orientation_.any() ? stored_ : image;
    scaled.width = width;
    scaled.height = height;
    scaled.rgb.resize(static_cast<std::size_t>(width) * height * 3);
    std::uint8_t* planes[4] = {scaled.rgb.data(), nullptr, nullptr, nullptr};
    int strides[4] = {width * 3, 0, 0, 0};
    sws_scale(scaler_, frame_->data, frame_->linesize, 0, frame_->height, planes, strides);
    if (orientation_.any()) Reorient(stored_, orientation_, image);
  }

  std::string path_;
  int width_, height_;
  bool autorotate_;
  Orientation orientation_;
  RgbImage stored_;    // a picture as stored, before it is turned upright
  int matrix_ = -1;    // the colours the scaler converts from
  bool fullRange_ = false;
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
    return std::make_unique<VideoDecoder>(path_, format_.width, format_.height,
                                          format_.autorotate);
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
  if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0) {
    seconds = stream.duration * av_q2d(stream.time_base);
  } else if (file.duration != AV_NOPTS_VALUE && file.duration > 0) {
    // The container gives the stream no length (Matroska, WebM): from the stream's start
    // to its end, its DURATION tag's or the file's. The file's length alone counts the
    // time before the video's first picture too (Matroska with AAC starts the video a
    // little after 0), one frame too many.
    const double fileStart =
        file.start_time != AV_NOPTS_VALUE ? static_cast<double>(file.start_time) / AV_TIME_BASE : 0;
    double end = DurationTag(stream);
    if (end <= 0) end = fileStart + static_cast<double>(file.duration) / AV_TIME_BASE;
    const double start =
        stream.start_time != AV_NOPTS_VALUE ? stream.start_time * av_q2d(stream.time_base) : fileStart;
    seconds = end - start;
  }
  if (probe.fps > 0 && seconds > 0)
    probe.frames = static_cast<int>(std::lround(seconds * probe.fps));
  else if (stream.nb_frames > 0)
    probe.frames = static_cast<int>(stream.nb_frames);
  for (unsigned i = 0; i < file.nb_streams; ++i)
    if (file.streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) probe.hasAudio = true;
  probe.rotation = RotationOf(stream);
  const AVRational aspect = av_guess_sample_aspect_ratio(
      const_cast<AVFormatContext*>(&file), const_cast<AVStream*>(&stream), nullptr);
  if (aspect.num > 0 && aspect.den > 0)
    av_reduce(&probe.aspectNum, &probe.aspectDen, aspect.num, aspect.den, 1 << 16);
  probe.colour = Describe(*stream.codecpar);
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

int PlayersMatrix(int width, int height) {
  return width >= 1280 || height >= 720 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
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
