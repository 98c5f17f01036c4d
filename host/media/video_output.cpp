// Video output: frames encoded through libavcodec and muxed through libavformat into a
// temporary file that is renamed into place once the trailer is written.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "audio_feed.h"
#include "palette.h"
#include "video.h"

namespace lw::host {
namespace {

struct OutputKind {
  const char* extension;
  const char* muxer;
  std::vector<const char*> encoders;  // the first this FFmpeg has is used
};

const OutputKind kOutputKinds[] = {
    {".mp4", "mp4", {"libx264", "mpeg4"}},     {".mov", "mov", {"libx264", "mpeg4"}},
    {".mkv", "matroska", {"libx264", "mpeg4"}}, {".webm", "webm", {"libvpx-vp9", "libvpx"}},
    {".gif", "gif", {"gif"}},                   {".avi", "avi", {"mpeg4"}},
};

const OutputKind& KindOf(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const OutputKind& kind : kOutputKinds)
    if (ext == kind.extension) return kind;
  throw std::runtime_error("cannot write " + path + ": unknown video type '" + ext + "'");
}

// The constant quality each encoder gets unless --crf says otherwise: H.264 at CRF 18
// and VP9 at CRF 24, where these pictures (flat colour, fine 8-bit gradients, hard
// edges) look the same as the frames they came from.
constexpr int kX264Quality = 18;
constexpr int kVp9Quality = 24;

// --crf within the range of the encoder it goes to (the option itself takes 0 to 63, the
// widest): refused with one line before anything is written.
void CheckQuality(const std::string& encoder, int crf, const std::string& path) {
  const int most = encoder == "libx264" ? 51 : encoder.starts_with("libvpx") ? 63 : -1;
  if (crf < 0 || most < 0 || crf <= most) return;
  throw std::invalid_argument("--crf " + std::to_string(crf) + " is out of range for " + path +
                              ": " + (encoder == "libx264" ? "H.264" : "VP9 and VP8") +
                              " take 0 to " + std::to_string(most));
}

// Each encoder at a constant quality, quick enough for the renders fxhost makes.
void Tune(AVCodecContext* codec, const std::string& name, int crf) {
  if (name == "libx264") {
    av_opt_set(codec->priv_data, "preset", "veryfast", 0);
    av_opt_set_int(codec->priv_data, "crf", crf >= 0 ? std::min(crf, 51) : kX264Quality, 0);
  } else if (name == "libvpx-vp9") {
    // Constant quality: a CRF with no bit-rate target.
    av_opt_set(codec->priv_data, "deadline", "good", 0);
    av_opt_set_int(codec->priv_data, "cpu-used", 5, 0);
    av_opt_set_int(codec->priv_data, "row-mt", 1, 0);
    av_opt_set_int(codec->priv_data, "crf", crf >= 0 ? std::min(crf, 63) : kVp9Quality, 0);
    codec->bit_rate = 0;
  } else if (name == "libvpx") {
    av_opt_set(codec->priv_data, "deadline", "good", 0);
    av_opt_set_int(codec->priv_data, "cpu-used", 5, 0);
    av_opt_set_int(codec->priv_data, "crf", crf >= 0 ? std::min(crf, 63) : kVp9Quality, 0);
    codec->bit_rate = 8'000'000;  // VP8's CRF is capped by a bit rate
  } else if (name == "mpeg4") {
    codec->flags |= AV_CODEC_FLAG_QSCALE;
    codec->global_quality = FF_QP2LAMBDA * 3;
  } else if (name == "gif") {
    // Each frame carries its own palette, so indices cannot be compared across frames.
    av_opt_set(codec->priv_data, "gifflags", "0", 0);
  }
}

// The output's colours described as the input's: the frames keep the input's primaries
// and transfer (the effects move pixels, they do not grade them), and are coded with its
// matrix and range. Full range stays full where the encoder can say so (H.264, VP9);
// elsewhere the pictures go to TV range, which every player assumes there. AVI keeps no
// description at all: its pictures are coded as players will read them.
void DescribeColours(AVCodecContext* codec, const ColourDescription& colour,
                     const std::string& encoder, const std::string& muxer) {
  const bool described = muxer != "avi";
  codec->colorspace = static_cast<AVColorSpace>(
      described && colour.matrix != AVCOL_SPC_UNSPECIFIED
          ? colour.matrix
          : PlayersMatrix(codec->width, codec->height));
  codec->color_primaries = static_cast<AVColorPrimaries>(colour.primaries);
  codec->color_trc = static_cast<AVColorTransferCharacteristic>(colour.transfer);
  const bool fullRange =
      described && colour.fullRange && (encoder == "libx264" || encoder == "libvpx-vp9");
  codec->color_range = fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
}

// The shape of the pixels the input had (720x576 shown 5:3 stays so); GIF has none.
void DescribeAspect(AVCodecContext* codec, AVStream* stream, const OutputSettings& settings) {
  if (settings.aspectNum <= 0 || settings.aspectDen <= 0) return;
  codec->sample_aspect_ratio = AVRational{settings.aspectNum, settings.aspectDen};
  if (stream != nullptr) stream->sample_aspect_ratio = codec->sample_aspect_ratio;
}

// RGB (full range) into YUV with the matrix and range the encoder declares.
void ConvertAsDescribed(SwsContext* scaler, const AVCodecContext* codec) {
  const int* inverse = sws_getCoefficients(SWS_CS_DEFAULT);
  const int* coefficients = sws_getCoefficients(codec->colorspace);
  sws_setColorspaceDetails(scaler, inverse, 1, coefficients,
                           codec->color_range == AVCOL_RANGE_JPEG ? 1 : 0, 0, 1 << 16, 1 << 16);
}

class VideoSink : public FrameSink {
 public:
  VideoSink(const std::string& path, const StreamFormat& format, const OutputSettings& settings)
      : kind_(KindOf(path)), file_(path), format_(format), settings_(settings) {
    try {
      Open();
    } catch (...) {
      Close();  // the destructor does not run for a constructor that throws
      throw;
    }
  }

  // file_ then removes the temporary file unless Finish committed it.
  ~VideoSink() override { Close(); }

  void Write(const Frame& frame) override {
    int r = av_frame_make_writable(picture_);
    if (r < 0) Fail(r);
    if (gif_) {
      const PalettedFrame paletted = QuantizeFrame(frame, format_.layout);
      auto* palette = reinterpret_cast<std::uint32_t*>(picture_->data[1]);
      for (int i = 0; i < 256; ++i) {
        const auto& c = paletted.palette[std::min<std::size_t>(i, paletted.palette.size() - 1)];
        palette[i] = 0xFF000000u | (std::uint32_t{c[0]} << 16) | (std::uint32_t{c[1]} << 8) | c[2];
      }
      for (int y = 0; y < frame.height; ++y)
        std::memcpy(picture_->data[0] + static_cast<std::ptrdiff_t>(y) * picture_->linesize[0],
                    paletted.indices.data() + static_cast<std::size_t>(y) * frame.width, frame.width);
    } else {
      ToRgb(frame, format_.layout, rgb_);
      const std::uint8_t* planes[4] = {rgb_.rgb.data(), nullptr, nullptr, nullptr};
      const int strides[4] = {frame.width * 3, 0, 0, 0};
      sws_scale(scaler_, planes, strides, 0, frame.height, picture_->data, picture_->linesize);
    }
    picture_->pts = next_++;
    if ((r = avcodec_send_frame(codec_, picture_)) < 0) Fail(r, "the encoder refused a frame");
    Drain();
    if (audio_) audio_->Pump(static_cast<double>(next_) / format_.fps);
  }

  void Finish() override {
    int r = avcodec_send_frame(codec_, nullptr);
    if (r < 0) Fail(r);
    Drain();
    if (audio_) audio_->Finish();
    if ((r = av_write_trailer(muxer_)) < 0) Fail(r);
    r = avio_closep(&muxer_->pb);
    if (r < 0) Fail(r);
    file_.Commit();
  }

 private:
  void Open() {
    QuietFfmpegLog();
    int r = avformat_alloc_output_context2(&muxer_, nullptr, kind_.muxer, file_.tempPath().c_str());
    if (r < 0 || muxer_ == nullptr) Fail(r);

    const AVCodec* encoder = nullptr;
    for (const char* name : kind_.encoders)
      if ((encoder = avcodec_find_encoder_by_name(name)) != nullptr) break;
    if (encoder == nullptr) {
      std::string tried;
      for (const char* name : kind_.encoders) tried += (tried.empty() ? "" : ", ") + std::string(name);
      throw Error(std::string("this FFmpeg has no encoder for ") + kind_.extension + " (tried " + tried + ")");
    }
    gif_ = encoder->id == AV_CODEC_ID_GIF;
    CheckQuality(encoder->name, settings_.crf, file_.path());

    codec_ = avcodec_alloc_context3(encoder);
    packet_ = av_packet_alloc();
    picture_ = av_frame_alloc();
    if (codec_ == nullptr || packet_ == nullptr || picture_ == nullptr) throw Error("out of memory");
    // 4:2:0 wants even sizes; such frames are scaled by at most one pixel.
    codec_->width = gif_ ? format_.width : (format_.width + 1) & ~1;
    codec_->height = gif_ ? format_.height : (format_.height + 1) & ~1;
    codec_->pix_fmt = gif_ ? AV_PIX_FMT_PAL8 : AV_PIX_FMT_YUV420P;
    const AVRational rate = av_d2q(format_.fps, 100'000);
    codec_->time_base = av_inv_q(rate);
    codec_->framerate = rate;
    codec_->gop_size = std::max(1, static_cast<int>(std::lround(format_.fps * 2)));
    if (!gif_) {
      DescribeColours(codec_, settings_.colour, encoder->name, kind_.muxer);
      DescribeAspect(codec_, nullptr, settings_);
    }
    Tune(codec_, encoder->name, settings_.crf);
    if (muxer_->oformat->flags & AVFMT_GLOBALHEADER) codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if ((r = avcodec_open2(codec_, encoder, nullptr)) < 0) Fail(r, std::string("cannot start the ") + encoder->name + " encoder");

    stream_ = avformat_new_stream(muxer_, nullptr);
    if (stream_ == nullptr) throw Error("out of memory");
    if ((r = avcodec_parameters_from_context(stream_->codecpar, codec_)) < 0) Fail(r);
    stream_->time_base = codec_->time_base;
    stream_->avg_frame_rate = rate;
    if (!gif_) DescribeAspect(codec_, stream_, settings_);

    picture_->format = codec_->pix_fmt;
    picture_->width = codec_->width;
    picture_->height = codec_->height;
    if ((r = av_frame_get_buffer(picture_, 0)) < 0) Fail(r);
    if (!gif_) {
      scaler_ = sws_getContext(format_.width, format_.height, AV_PIX_FMT_RGB24, codec_->width,
                               codec_->height, AV_PIX_FMT_YUV420P, SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP, nullptr, nullptr, nullptr);
      if (scaler_ == nullptr) throw Error("cannot set up the colour conversion");
      ConvertAsDescribed(scaler_, codec_);
    }

    // The input's sound beside the pictures; a GIF has none.
    if (!gif_ && !settings_.audioFrom.empty())
      audio_ = std::make_unique<AudioFeed>(settings_.audioFrom, file_.path(), muxer_,
                                           settings_.seconds);

    if ((r = avio_open(&muxer_->pb, file_.tempPath().c_str(), AVIO_FLAG_WRITE)) < 0) Fail(r);
    AVDictionary* options = nullptr;
    if (std::strcmp(kind_.muxer, "mp4") == 0 || std::strcmp(kind_.muxer, "mov") == 0)
      av_dict_set(&options, "movflags", "+faststart", 0);
    r = avformat_write_header(muxer_, &options);
    av_dict_free(&options);
    if (r < 0) Fail(r);
  }

  void Close() {
    audio_.reset();
    sws_freeContext(scaler_);
    scaler_ = nullptr;
    av_frame_free(&picture_);
    av_packet_free(&packet_);
    avcodec_free_context(&codec_);
    if (muxer_ != nullptr) avio_closep(&muxer_->pb);
    avformat_free_context(muxer_);
    muxer_ = nullptr;
  }

  std::runtime_error Error(const std::string& why) const {
    return std::runtime_error("cannot write " + file_.path() + ": " + why);
  }
  [[noreturn]] void Fail(int code, const std::string& what = "") const {
    throw Error(what.empty() ? AvErrorText(code) : what + " (" + AvErrorText(code) + ")");
  }

  // Passes every packet the encoder has ready to the muxer.
  void Drain() {
    for (;;) {
      int r = avcodec_receive_packet(codec_, packet_);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
      if (r < 0) Fail(r, "the encoder failed");
      av_packet_rescale_ts(packet_, codec_->time_base, stream_->time_base);
      packet_->stream_index = stream_->index;
      r = av_interleaved_write_frame(muxer_, packet_);  // takes the packet's data
      if (r < 0) Fail(r);
      if (muxer_->pb != nullptr && muxer_->pb->error < 0) Fail(muxer_->pb->error);
    }
  }

  const OutputKind& kind_;
  AtomicFile file_;
  StreamFormat format_;
  OutputSettings settings_;
  std::unique_ptr<AudioFeed> audio_;
  AVFormatContext* muxer_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVStream* stream_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* picture_ = nullptr;
  SwsContext* scaler_ = nullptr;
  RgbImage rgb_;  // the frame as 8-bit RGB for the scaler, its buffer kept between frames
  bool gif_ = false;
  std::int64_t next_ = 0;
};

}  // namespace

std::unique_ptr<FrameSink> OpenVideoSink(const std::string& path, const StreamFormat& format,
                                         const OutputSettings& settings) {
  return std::make_unique<VideoSink>(path, format, settings);
}

}  // namespace lw::host
