// The sound beside the pictures. Packets are copied when the output's container takes
// their codec (AAC into MP4 or Matroska, Opus into WebM): no generation lost. Otherwise
// they are decoded, resampled and encoded with FFmpeg's own encoders. Either way the
// sound is cut where the render ends, and it is read a little at a time as the pictures
// are written, so the muxer interleaves the two without holding either in memory.
#include "audio_feed.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "video.h"

namespace lw::host {

struct AudioFeed::Encoder {
  AVCodecContext* decoder = nullptr;
  AVCodecContext* encoder = nullptr;
  SwrContext* resampler = nullptr;
  AVAudioFifo* fifo = nullptr;
  AVFrame* decoded = nullptr;
  AVFrame* frame = nullptr;
  std::int64_t queued = 0;   // samples put in the fifo (padding included), at the output rate
  std::int64_t written = 0;  // samples sent to the encoder
  std::int64_t limit = 0;    // the render's length in samples
  bool started = false;

  ~Encoder() {
    av_frame_free(&frame);
    av_frame_free(&decoded);
    if (fifo != nullptr) av_audio_fifo_free(fifo);
    swr_free(&resampler);
    avcodec_free_context(&encoder);
    avcodec_free_context(&decoder);
  }
};

namespace {

// FFmpeg's own encoders, which every build has: Opus for WebM, AAC elsewhere.
const char* EncoderFor(const AVOutputFormat* format) {
  return std::strcmp(format->name, "webm") == 0 ? "opus" : "aac";
}

}  // namespace

AudioFeed::AudioFeed(const std::string& input, const std::string& output, AVFormatContext* muxer,
                     double seconds)
    : input_(input), output_(output), seconds_(seconds), muxer_(muxer) {
  try {
    Open(muxer);
  } catch (...) {
    Close();
    throw;
  }
}

AudioFeed::~AudioFeed() { Close(); }

void AudioFeed::Fail(int code, const std::string& what) const {
  throw std::runtime_error("cannot write " + output_ + ": its sound: " + what +
                           (code < 0 ? " (" + AvErrorText(code) + ")" : ""));
}

void AudioFeed::Open(AVFormatContext* muxer) {
  int r = avformat_open_input(&in_, input_.c_str(), nullptr, nullptr);
  if (r < 0) Fail(r, "cannot open " + input_);
  if ((r = avformat_find_stream_info(in_, nullptr)) < 0) Fail(r, "cannot read " + input_);
  index_ = av_find_best_stream(in_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  const int video = av_find_best_stream(in_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index_ < 0) {
    avformat_close_input(&in_);  // no sound: nothing to carry
    return;
  }
  // The pictures count from the video stream's start; the sound keeps its place to them.
  if (video >= 0 && in_->streams[video]->start_time != AV_NOPTS_VALUE)
    zero_ = in_->streams[video]->start_time * av_q2d(in_->streams[video]->time_base);
  for (unsigned i = 0; i < in_->nb_streams; ++i)
    if (static_cast<int>(i) != index_) in_->streams[i]->discard = AVDISCARD_ALL;

  const AVCodecParameters* par = in_->streams[index_]->codecpar;
  packet_ = av_packet_alloc();
  if (packet_ == nullptr) Fail(0, "out of memory");
  stream_ = avformat_new_stream(muxer, nullptr);
  if (stream_ == nullptr) Fail(0, "out of memory");

  if (avformat_query_codec(muxer->oformat, par->codec_id, FF_COMPLIANCE_NORMAL) == 1) {
    if ((r = avcodec_parameters_copy(stream_->codecpar, par)) < 0) Fail(r, "cannot copy it");
    stream_->codecpar->codec_tag = 0;
    stream_->time_base = in_->streams[index_]->time_base;
    return;
  }

  encoder_ = new Encoder;
  const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
  if (decoder == nullptr)
    Fail(0, std::string("this FFmpeg cannot decode ") + avcodec_get_name(par->codec_id));
  const char* name = EncoderFor(muxer->oformat);
  const AVCodec* encoder = avcodec_find_encoder_by_name(name);
  if (encoder == nullptr) Fail(0, std::string("this FFmpeg has no ") + name + " encoder");
  Encoder& e = *encoder_;
  e.decoder = avcodec_alloc_context3(decoder);
  e.encoder = avcodec_alloc_context3(encoder);
  e.decoded = av_frame_alloc();
  e.frame = av_frame_alloc();
  if (!e.decoder || !e.encoder || !e.decoded || !e.frame) Fail(0, "out of memory");
  if ((r = avcodec_parameters_to_context(e.decoder, par)) < 0 ||
      (r = avcodec_open2(e.decoder, decoder, nullptr)) < 0)
    Fail(r, std::string("cannot decode ") + avcodec_get_name(par->codec_id));
  if (e.decoder->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
    av_channel_layout_default(&e.decoder->ch_layout, e.decoder->ch_layout.nb_channels);

  // Opus takes 48 kHz only; AAC the input's rate. Stereo at most, as both take it.
  const int rate = std::strcmp(name, "opus") == 0 ? 48000 : e.decoder->sample_rate;
  e.encoder->sample_rate = rate;
  av_channel_layout_default(&e.encoder->ch_layout,
                            std::min(2, std::max(1, e.decoder->ch_layout.nb_channels)));
  e.encoder->sample_fmt = encoder->sample_fmts ? encoder->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
  e.encoder->time_base = AVRational{1, rate};
  e.encoder->bit_rate = 192'000;
  // Opus is still "experimental" in FFmpeg's own encoder.
  e.encoder->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
  if (muxer->oformat->flags & AVFMT_GLOBALHEADER) e.encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if ((r = avcodec_open2(e.encoder, encoder, nullptr)) < 0)
    Fail(r, std::string("cannot start the ") + name + " encoder");
  if ((r = avcodec_parameters_from_context(stream_->codecpar, e.encoder)) < 0) Fail(r, "encoder");
  stream_->time_base = e.encoder->time_base;

  if ((r = swr_alloc_set_opts2(&e.resampler, &e.encoder->ch_layout, e.encoder->sample_fmt, rate,
                               &e.decoder->ch_layout, e.decoder->sample_fmt,
                               e.decoder->sample_rate, 0, nullptr)) < 0 ||
      (r = swr_init(e.resampler)) < 0)
    Fail(r, "cannot resample it");
  e.fifo = av_audio_fifo_alloc(e.encoder->sample_fmt, e.encoder->ch_layout.nb_channels, 4096);
  if (e.fifo == nullptr) Fail(0, "out of memory");
  e.limit = std::llround(seconds_ * rate);
}

void AudioFeed::Close() {
  delete encoder_;
  encoder_ = nullptr;
  av_packet_free(&packet_);
  avformat_close_input(&in_);
}

void AudioFeed::Pump(double seconds) {
  if (in_ == nullptr) return;
  seconds = std::min(seconds, seconds_);
  while (!ended_ && reached_ < seconds) {
    int r = av_read_frame(in_, packet_);
    if (r == AVERROR_EOF) {
      ended_ = true;
      break;
    }
    if (r < 0) Fail(r, "cannot read " + input_);
    if (packet_->stream_index != index_) {
      av_packet_unref(packet_);
      continue;
    }
    const AVRational base = in_->streams[index_]->time_base;
    const std::int64_t at = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts;
    if (at != AV_NOPTS_VALUE) reached_ = at * av_q2d(base) - zero_;
    if (encoder_ != nullptr) {
      Decode(packet_);
    } else if (at == AV_NOPTS_VALUE || reached_ < seconds_) {
      // A packet that starts before the render's end is carried whole.
      const std::int64_t shift = std::llround(zero_ / av_q2d(base));
      if (packet_->pts != AV_NOPTS_VALUE) packet_->pts -= shift;
      if (packet_->dts != AV_NOPTS_VALUE) packet_->dts -= shift;
      Write(packet_, base);
    }
    av_packet_unref(packet_);
  }
  if (encoder_ != nullptr) Encode(false);
}

void AudioFeed::Finish() {
  if (in_ == nullptr) return;
  Pump(seconds_);
  if (encoder_ != nullptr) {
    Decode(nullptr);
    Encode(true);
  }
}

void AudioFeed::Write(AVPacket* packet, AVRational from) {
  av_packet_rescale_ts(packet, from, stream_->time_base);
  packet->stream_index = stream_->index;
  packet->pos = -1;
  const int r = av_interleaved_write_frame(muxer_, packet);
  if (r < 0) Fail(r, "cannot write it");
}

// Decodes a packet (null: the decoder's last frames) into the fifo, at the output's
// rate. The first frame's time places the sound: silence before it where it starts after
// the pictures, its head dropped where it starts before them.
void AudioFeed::Decode(AVPacket* packet) {
  Encoder& e = *encoder_;
  int r = avcodec_send_packet(e.decoder, packet);
  if (r < 0 && r != AVERROR_EOF) return;  // a damaged packet: its samples are skipped
  while ((r = avcodec_receive_frame(e.decoder, e.decoded)) == 0) {
    const int rate = e.encoder->sample_rate;
    std::int64_t skip = 0;
    if (!e.started) {
      e.started = true;
      const std::int64_t ts = e.decoded->best_effort_timestamp;
      const double start =
          ts != AV_NOPTS_VALUE ? ts * av_q2d(in_->streams[index_]->time_base) - zero_ : 0;
      const std::int64_t at = std::llround(start * rate);
      if (at > 0) {
        AVFrame* silence = av_frame_alloc();
        silence->format = e.encoder->sample_fmt;
        silence->nb_samples = static_cast<int>(at);
        av_channel_layout_copy(&silence->ch_layout, &e.encoder->ch_layout);
        if (av_frame_get_buffer(silence, 0) == 0) {
          av_samples_set_silence(silence->extended_data, 0, silence->nb_samples,
                                 silence->ch_layout.nb_channels, e.encoder->sample_fmt);
          av_audio_fifo_write(e.fifo, reinterpret_cast<void**>(silence->extended_data),
                              silence->nb_samples);
          e.queued += silence->nb_samples;
        }
        av_frame_free(&silence);
      } else {
        skip = -at;
      }
    }
    const int room = swr_get_out_samples(e.resampler, e.decoded->nb_samples);
    AVFrame* out = av_frame_alloc();
    out->format = e.encoder->sample_fmt;
    out->nb_samples = std::max(1, room);
    av_channel_layout_copy(&out->ch_layout, &e.encoder->ch_layout);
    if (av_frame_get_buffer(out, 0) == 0) {
      const int got =
          swr_convert(e.resampler, out->extended_data, out->nb_samples,
                      const_cast<const std::uint8_t**>(e.decoded->extended_data),
                      e.decoded->nb_samples);
      if (got > skip) {
        // Only what falls inside the render is kept.
        const std::int64_t keep = std::min<std::int64_t>(got - skip, e.limit - e.queued);
        if (keep > 0) {
          std::vector<void*> from(static_cast<std::size_t>(out->ch_layout.nb_channels));
          const bool planar = av_sample_fmt_is_planar(e.encoder->sample_fmt);
          const int bytes = av_get_bytes_per_sample(e.encoder->sample_fmt) *
                            (planar ? 1 : out->ch_layout.nb_channels);
          for (std::size_t c = 0; c < from.size(); ++c)
            from[c] = out->extended_data[planar ? c : 0] + skip * bytes;
          av_audio_fifo_write(e.fifo, from.data(), static_cast<int>(keep));
          e.queued += keep;
        }
      }
    }
    av_frame_free(&out);
    av_frame_unref(e.decoded);
  }
  if (e.queued >= e.limit) ended_ = true;
}

// Sends whole encoder frames from the fifo (with `flush`, the rest too, then the
// encoder's tail) and writes the packets that come out.
void AudioFeed::Encode(bool flush) {
  Encoder& e = *encoder_;
  const int size = e.encoder->frame_size > 0 ? e.encoder->frame_size : 1024;
  int r = 0;
  while (av_audio_fifo_size(e.fifo) >= size || (flush && av_audio_fifo_size(e.fifo) > 0)) {
    const int count = std::min(size, av_audio_fifo_size(e.fifo));
    av_frame_unref(e.frame);
    e.frame->format = e.encoder->sample_fmt;
    e.frame->nb_samples = count;
    e.frame->sample_rate = e.encoder->sample_rate;
    av_channel_layout_copy(&e.frame->ch_layout, &e.encoder->ch_layout);
    // An encoder that takes no short last frame gets it padded with silence.
    const bool pad = count < size && !(e.encoder->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME);
    if (pad) e.frame->nb_samples = size;
    if ((r = av_frame_get_buffer(e.frame, 0)) < 0) Fail(r, "out of memory");
    if (pad)
      av_samples_set_silence(e.frame->extended_data, 0, size, e.frame->ch_layout.nb_channels,
                             e.encoder->sample_fmt);
    av_audio_fifo_read(e.fifo, reinterpret_cast<void**>(e.frame->extended_data), count);
    e.frame->pts = e.written;
    e.written += count;
    if ((r = avcodec_send_frame(e.encoder, e.frame)) < 0) Fail(r, "the encoder refused it");
    for (;;) {
      r = avcodec_receive_packet(e.encoder, packet_);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
      if (r < 0) Fail(r, "the encoder failed");
      Write(packet_, e.encoder->time_base);
    }
  }
  if (!flush) return;
  avcodec_send_frame(e.encoder, nullptr);
  while ((r = avcodec_receive_packet(e.encoder, packet_)) == 0) Write(packet_, e.encoder->time_base);
}

}  // namespace lw::host
