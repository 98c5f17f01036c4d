// The input's other streams beside the pictures. A sound's packets are copied when the
// output's container takes their codec as players expect it (AAC into MP4 or Matroska,
// Opus into WebM): no generation lost. Otherwise they are decoded, resampled and encoded
// (AAC, or Opus for WebM and Matroska). Text subtitles are copied, or decoded and encoded
// into the container's text format; chapters are copied. Everything is cut where the
// render ends, and the input is read a little at a time as the pictures are written, so
// the muxer interleaves the streams without holding any in memory.
#include "audio_feed.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/mem.h>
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
  std::int64_t skip = 0;     // samples still to drop: the sound's head before the pictures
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

struct AudioFeed::TextConverter {
  AVCodecContext* decoder = nullptr;
  AVCodecContext* encoder = nullptr;
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(1 << 16);

  ~TextConverter() {
    avcodec_free_context(&encoder);
    avcodec_free_context(&decoder);
  }
};

// One input stream carried into the output: copied, its sound encoded, or its text
// converted.
struct AudioFeed::Track {
  int input = -1;
  AVRational from{};          // the input stream's time base
  AVStream* out = nullptr;    // the output's
  bool subtitles = false;
  std::unique_ptr<Encoder> sound;
  std::unique_ptr<TextConverter> text;
};

namespace {

bool Is(const AVFormatContext* muxer, const char* name) {
  return std::strcmp(muxer->oformat->name, name) == 0;
}

bool IsMp4OrMov(const AVFormatContext* muxer) { return Is(muxer, "mp4") || Is(muxer, "mov"); }

// Whether the container takes the sound's codec as it is. FFmpeg writes more into MP4,
// MOV and AVI than players read there (Vorbis or Opus in MP4, FLAC only as an
// "experimental feature"): only what players expect is copied into those.
bool TakesSound(const AVFormatContext* muxer, AVCodecID codec) {
  if (avformat_query_codec(muxer->oformat, codec, FF_COMPLIANCE_NORMAL) != 1) return false;
  static constexpr AVCodecID kPlayedInMp4[] = {AV_CODEC_ID_AAC, AV_CODEC_ID_MP3, AV_CODEC_ID_AC3,
                                               AV_CODEC_ID_EAC3, AV_CODEC_ID_ALAC};
  static constexpr AVCodecID kPlayedInAvi[] = {AV_CODEC_ID_AAC, AV_CODEC_ID_MP3, AV_CODEC_ID_AC3,
                                               AV_CODEC_ID_PCM_S16LE, AV_CODEC_ID_PCM_U8};
  const auto in = [codec](const auto& list) {
    return std::find(std::begin(list), std::end(list), codec) != std::end(list);
  };
  if (Is(muxer, "mp4")) return in(kPlayedInMp4);
  // QuickTime takes PCM as well.
  if (Is(muxer, "mov"))
    return in(kPlayedInMp4) || std::strncmp(avcodec_get_name(codec), "pcm_", 4) == 0;
  if (Is(muxer, "avi")) return in(kPlayedInAvi);
  return true;  // Matroska, WebM: what FFmpeg writes there, players read
}

// The encoder a sound the container does not take is given: Opus for WebM and Matroska
// (libopus where this FFmpeg has it, else its own), AAC elsewhere.
const AVCodec* SoundEncoderFor(const AVFormatContext* muxer) {
  if (Is(muxer, "webm") || Is(muxer, "matroska")) {
    const AVCodec* opus = avcodec_find_encoder_by_name("libopus");
    return opus != nullptr ? opus : avcodec_find_encoder_by_name("opus");
  }
  return avcodec_find_encoder_by_name("aac");
}

// The subtitle codec the container's players read: the input's own where the container
// takes it, else a text format it takes (AV_CODEC_ID_NONE: none).
AVCodecID SubtitlesFor(const AVFormatContext* muxer, AVCodecID codec) {
  if (IsMp4OrMov(muxer)) return AV_CODEC_ID_MOV_TEXT;
  if (Is(muxer, "webm")) return AV_CODEC_ID_WEBVTT;
  if (Is(muxer, "matroska"))
    return avformat_query_codec(muxer->oformat, codec, FF_COMPLIANCE_NORMAL) == 1
               ? codec
               : AV_CODEC_ID_SUBRIP;
  return AV_CODEC_ID_NONE;
}

bool TakesChapters(const AVFormatContext* muxer) {
  return IsMp4OrMov(muxer) || Is(muxer, "matroska") || Is(muxer, "webm");
}

// A stream's title: its own, or in MP4 and MOV its handler's name unless it is the one
// FFmpeg gives every stream.
std::string TitleOf(const AVStream* stream) {
  if (const AVDictionaryEntry* e = av_dict_get(stream->metadata, "title", nullptr, 0))
    return e->value;
  if (const AVDictionaryEntry* e = av_dict_get(stream->metadata, "handler_name", nullptr, 0)) {
    const std::string name = e->value;
    if (name != "SoundHandler" && name != "SubtitleHandler" && name != "VideoHandler") return name;
  }
  return {};
}

}  // namespace

AudioFeed::AudioFeed(const std::string& input, const std::string& output, AVFormatContext* muxer,
                     double seconds)
    : input_(input), output_(output), seconds_(seconds), muxer_(muxer) {
  try {
    Open();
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

// "stream 2 (flac, fra)": how the lines on stderr name an input stream.
std::string AudioFeed::Describe(int index) const {
  const AVStream* stream = in_->streams[index];
  std::string text = "stream " + std::to_string(index) + " (" +
                     avcodec_get_name(stream->codecpar->codec_id);
  if (const AVDictionaryEntry* e = av_dict_get(stream->metadata, "language", nullptr, 0))
    text += std::string(", ") + e->value;
  return text + ")";
}

void AudioFeed::Open() {
  int r = avformat_open_input(&in_, input_.c_str(), nullptr, nullptr);
  if (r < 0) Fail(r, "cannot open " + input_);
  if ((r = avformat_find_stream_info(in_, nullptr)) < 0) Fail(r, "cannot read " + input_);
  packet_ = av_packet_alloc();
  if (packet_ == nullptr) Fail(0, "out of memory");
  // The pictures count from the video stream's start; the other streams keep their
  // place to them.
  const int video = av_find_best_stream(in_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (video >= 0 && in_->streams[video]->start_time != AV_NOPTS_VALUE)
    zero_ = in_->streams[video]->start_time * av_q2d(in_->streams[video]->time_base);

  trackOf_.assign(in_->nb_streams, nullptr);
  std::vector<std::string> leftOut;
  for (unsigned i = 0; i < in_->nb_streams; ++i) {
    const AVMediaType type = in_->streams[i]->codecpar->codec_type;
    if (type == AVMEDIA_TYPE_AUDIO) AddSound(static_cast<int>(i), leftOut);
    if (type == AVMEDIA_TYPE_SUBTITLE) AddSubtitles(static_cast<int>(i), leftOut);
  }
  AddChapters(leftOut);
  for (unsigned i = 0; i < in_->nb_streams; ++i)
    if (trackOf_[i] == nullptr) in_->streams[i]->discard = AVDISCARD_ALL;

  if (!leftOut.empty()) {
    std::string line = "fxhost: " + output_ + " leaves out ";
    for (std::size_t i = 0; i < leftOut.size(); ++i) line += (i > 0 ? "; " : "") + leftOut[i];
    std::cerr << line << "\n";
  }
  if (tracks_.empty()) Close();  // nothing to carry
}

// An output stream for input stream `index`, with its language, title and disposition.
AVStream* AudioFeed::NewStream(int index) {
  const AVStream* from = in_->streams[index];
  AVStream* stream = avformat_new_stream(muxer_, nullptr);
  if (stream == nullptr) Fail(0, "out of memory");
  if (const AVDictionaryEntry* e = av_dict_get(from->metadata, "language", nullptr, 0))
    av_dict_set(&stream->metadata, "language", e->value, 0);
  if (const std::string title = TitleOf(from); !title.empty()) {
    av_dict_set(&stream->metadata, "title", title.c_str(), 0);
    // MP4 and MOV carry a track's name as its handler's.
    if (IsMp4OrMov(muxer_)) av_dict_set(&stream->metadata, "handler_name", title.c_str(), 0);
  }
  stream->disposition = from->disposition & ~AV_DISPOSITION_ATTACHED_PIC;
  auto track = std::make_unique<Track>();
  track->input = index;
  track->from = from->time_base;
  track->out = stream;
  trackOf_[static_cast<std::size_t>(index)] = track.get();
  tracks_.push_back(std::move(track));
  return stream;
}

void AudioFeed::AddSound(int index, std::vector<std::string>& leftOut) {
  const AVCodecParameters* par = in_->streams[index]->codecpar;
  const std::string ext = std::filesystem::path(output_).extension().string();
  int r = 0;
  if (TakesSound(muxer_, par->codec_id)) {
    AVStream* stream = NewStream(index);
    if ((r = avcodec_parameters_copy(stream->codecpar, par)) < 0) Fail(r, "cannot copy it");
    stream->codecpar->codec_tag = 0;
    stream->time_base = in_->streams[index]->time_base;
    return;
  }

  // The encoder is made whole before the output's stream: a sound that cannot be
  // encoded is left out, and the render goes on.
  auto e = std::make_unique<Encoder>();
  const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
  const AVCodec* encoder = SoundEncoderFor(muxer_);
  const auto leave = [&](const std::string& why) {
    leftOut.push_back("the sound of " + Describe(index) + ", which " + why);
  };
  if (decoder == nullptr) return leave("this FFmpeg cannot decode");
  if (encoder == nullptr) return leave(ext + " does not take and this FFmpeg cannot encode");
  e->decoder = avcodec_alloc_context3(decoder);
  e->encoder = avcodec_alloc_context3(encoder);
  e->decoded = av_frame_alloc();
  e->frame = av_frame_alloc();
  if (!e->decoder || !e->encoder || !e->decoded || !e->frame) Fail(0, "out of memory");
  e->decoder->pkt_timebase = in_->streams[index]->time_base;
  if ((r = avcodec_parameters_to_context(e->decoder, par)) < 0 ||
      (r = avcodec_open2(e->decoder, decoder, nullptr)) < 0)
    return leave("this FFmpeg cannot decode (" + AvErrorText(r) + ")");
  if (e->decoder->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
    av_channel_layout_default(&e->decoder->ch_layout, e->decoder->ch_layout.nb_channels);

  // Opus takes 48 kHz only; AAC the input's rate. Stereo at most, as both take it.
  const bool opus = encoder->id == AV_CODEC_ID_OPUS;
  const int rate = opus ? 48000 : e->decoder->sample_rate;
  e->encoder->sample_rate = rate;
  av_channel_layout_default(&e->encoder->ch_layout,
                            std::min(2, std::max(1, e->decoder->ch_layout.nb_channels)));
  e->encoder->sample_fmt = encoder->sample_fmts ? encoder->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
  e->encoder->time_base = AVRational{1, rate};
  e->encoder->bit_rate = 192'000;
  // FFmpeg's own Opus encoder is still "experimental".
  e->encoder->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
  if (muxer_->oformat->flags & AVFMT_GLOBALHEADER) e->encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if ((r = avcodec_open2(e->encoder, encoder, nullptr)) < 0)
    return leave(ext + " does not take, and the " + encoder->name + " encoder did not start (" +
                 AvErrorText(r) + ")");
  if ((r = swr_alloc_set_opts2(&e->resampler, &e->encoder->ch_layout, e->encoder->sample_fmt, rate,
                               &e->decoder->ch_layout, e->decoder->sample_fmt,
                               e->decoder->sample_rate, 0, nullptr)) < 0 ||
      (r = swr_init(e->resampler)) < 0)
    return leave("cannot be resampled (" + AvErrorText(r) + ")");
  e->fifo = av_audio_fifo_alloc(e->encoder->sample_fmt, e->encoder->ch_layout.nb_channels, 4096);
  if (e->fifo == nullptr) Fail(0, "out of memory");
  e->limit = std::llround(seconds_ * rate);

  AVStream* stream = NewStream(index);
  if ((r = avcodec_parameters_from_context(stream->codecpar, e->encoder)) < 0) Fail(r, "encoder");
  stream->time_base = e->encoder->time_base;
  std::cerr << "fxhost: " << output_ << ": the sound of " << Describe(index) << " is encoded as "
            << (opus ? "Opus" : "AAC") << ", as " << ext << " does not take "
            << avcodec_get_name(par->codec_id) << " as it is\n";
  tracks_.back()->sound = std::move(e);
}

void AudioFeed::AddSubtitles(int index, std::vector<std::string>& leftOut) {
  const AVCodecParameters* par = in_->streams[index]->codecpar;
  const std::string ext = std::filesystem::path(output_).extension().string();
  const AVCodecID target = SubtitlesFor(muxer_, par->codec_id);
  const auto leave = [&](const std::string& why) {
    leftOut.push_back("the subtitles of " + Describe(index) + ", which " + why);
  };
  if (target == AV_CODEC_ID_NONE) return leave(ext + " does not take");
  int r = 0;
  if (target == par->codec_id) {
    AVStream* stream = NewStream(index);
    if ((r = avcodec_parameters_copy(stream->codecpar, par)) < 0) Fail(r, "cannot copy subtitles");
    stream->codecpar->codec_tag = 0;
    stream->time_base = in_->streams[index]->time_base;
    tracks_.back()->subtitles = true;
    return;
  }
  // Another text format: decoded into styled text and encoded again. Pictures (DVD,
  // Blu-ray subtitles) cannot become text.
  const AVCodecDescriptor* kind = avcodec_descriptor_get(par->codec_id);
  if (kind == nullptr || !(kind->props & AV_CODEC_PROP_TEXT_SUB))
    return leave(ext + " takes as text only");
  auto t = std::make_unique<TextConverter>();
  const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
  const AVCodec* encoder = avcodec_find_encoder(target);
  if (decoder == nullptr || encoder == nullptr)
    return leave("this FFmpeg cannot convert to " + std::string(avcodec_get_name(target)));
  t->decoder = avcodec_alloc_context3(decoder);
  t->encoder = avcodec_alloc_context3(encoder);
  if (t->decoder == nullptr || t->encoder == nullptr) Fail(0, "out of memory");
  t->decoder->pkt_timebase = in_->streams[index]->time_base;
  if ((r = avcodec_parameters_to_context(t->decoder, par)) < 0 ||
      (r = avcodec_open2(t->decoder, decoder, nullptr)) < 0)
    return leave("this FFmpeg cannot decode (" + AvErrorText(r) + ")");
  // The styles the decoder read (its ASS header) are what the encoder writes from.
  if (t->decoder->subtitle_header_size > 0) {
    t->encoder->subtitle_header =
        static_cast<std::uint8_t*>(av_mallocz(t->decoder->subtitle_header_size + 1));
    if (t->encoder->subtitle_header == nullptr) Fail(0, "out of memory");
    std::memcpy(t->encoder->subtitle_header, t->decoder->subtitle_header,
                t->decoder->subtitle_header_size);
    t->encoder->subtitle_header_size = t->decoder->subtitle_header_size;
  }
  t->encoder->time_base = AV_TIME_BASE_Q;
  if (muxer_->oformat->flags & AVFMT_GLOBALHEADER) t->encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if ((r = avcodec_open2(t->encoder, encoder, nullptr)) < 0)
    return leave("could not be converted to " + std::string(avcodec_get_name(target)) + " (" +
                 AvErrorText(r) + ")");
  AVStream* stream = NewStream(index);
  if ((r = avcodec_parameters_from_context(stream->codecpar, t->encoder)) < 0)
    Fail(r, "cannot convert subtitles");
  stream->time_base = AVRational{1, 1000};
  tracks_.back()->subtitles = true;
  tracks_.back()->text = std::move(t);
}

// The chapters within the render, on its timeline; those it cuts end where it ends.
void AudioFeed::AddChapters(std::vector<std::string>& leftOut) {
  if (in_->nb_chapters == 0) return;
  if (!TakesChapters(muxer_)) {
    leftOut.push_back("the " + std::to_string(in_->nb_chapters) + " chapters, which " +
                      std::filesystem::path(output_).extension().string() + " does not take");
    return;
  }
  for (unsigned i = 0; i < in_->nb_chapters; ++i) {
    const AVChapter* from = in_->chapters[i];
    const double start = std::max(0.0, from->start * av_q2d(from->time_base) - zero_);
    const double end = std::min(seconds_, from->end * av_q2d(from->time_base) - zero_);
    if (start >= seconds_ || end <= start) continue;
    auto* chapter = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
    void* grown = chapter == nullptr ? nullptr
                                     : av_realloc_array(muxer_->chapters, muxer_->nb_chapters + 1,
                                                        sizeof(AVChapter*));
    if (grown == nullptr) {
      av_free(chapter);
      Fail(0, "out of memory");
    }
    chapter->id = from->id;
    chapter->time_base = AVRational{1, 1000};
    chapter->start = std::llround(start * 1000);
    chapter->end = std::llround(end * 1000);
    av_dict_copy(&chapter->metadata, from->metadata, 0);
    muxer_->chapters = static_cast<AVChapter**>(grown);
    muxer_->chapters[muxer_->nb_chapters++] = chapter;  // freed with the muxer
  }
}

void AudioFeed::Close() {
  tracks_.clear();
  trackOf_.clear();
  av_packet_free(&packet_);
  avformat_close_input(&in_);
}

// Reads and carries the input's packets until one past `until` (output seconds) or the
// end of the file.
void AudioFeed::Read(double until) {
  while (!ended_ && reached_ < until) {
    int r = av_read_frame(in_, packet_);
    if (r == AVERROR_EOF) {
      ended_ = true;
      break;
    }
    if (r < 0) Fail(r, "cannot read " + input_);
    const std::size_t index = static_cast<std::size_t>(packet_->stream_index);
    Track* track = index < trackOf_.size() ? trackOf_[index] : nullptr;
    if (track != nullptr) {
      const std::int64_t at = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts;
      // Sparse subtitles do not say how far the file has been read.
      if (at != AV_NOPTS_VALUE && !track->subtitles)
        reached_ = std::max(reached_, at * av_q2d(track->from) - zero_);
      if (track->sound)
        Decode(*track, packet_);
      else if (track->text)
        Convert(*track, packet_);
      else
        Copy(*track, packet_);
    }
    av_packet_unref(packet_);
  }
}

void AudioFeed::Pump(double seconds) {
  if (in_ == nullptr) return;
  Read(std::min(seconds, seconds_));
  for (auto& track : tracks_)
    if (track->sound) Encode(*track, false);
}

void AudioFeed::Finish() {
  if (in_ == nullptr) return;
  // A little past the end: another stream's last packets before it may come after the
  // first packet past it.
  Read(seconds_ + 1);
  for (auto& track : tracks_)
    if (track->sound) {
      Decode(*track, nullptr);
      Encode(*track, true);
    }
}

// A packet carried as it is, when it starts before the render's end.
void AudioFeed::Copy(Track& track, AVPacket* packet) {
  const std::int64_t at = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
  const double start = at != AV_NOPTS_VALUE ? at * av_q2d(track.from) - zero_ : 0;
  if (start >= seconds_) return;
  if (track.subtitles) {
    // A subtitle ends where the render does; one that ended before it starts is dropped.
    const double length = packet->duration > 0 ? packet->duration * av_q2d(track.from) : 0;
    if (length > 0 && start + length <= 0) return;
    if (length > 0 && start + length > seconds_)
      packet->duration = std::llround((seconds_ - start) / av_q2d(track.from));
  }
  const std::int64_t shift = std::llround(zero_ / av_q2d(track.from));
  if (packet->pts != AV_NOPTS_VALUE) packet->pts -= shift;
  if (packet->dts != AV_NOPTS_VALUE) packet->dts -= shift;
  Write(packet, track.from, track.out);
}

void AudioFeed::Write(AVPacket* packet, AVRational from, AVStream* to) {
  av_packet_rescale_ts(packet, from, to->time_base);
  packet->stream_index = to->index;
  packet->pos = -1;
  const int r = av_interleaved_write_frame(muxer_, packet);
  if (r < 0) Fail(r, "cannot write it");
}

// A text subtitle decoded and encoded in the output's format, on the render's timeline
// and cut where it ends.
void AudioFeed::Convert(Track& track, AVPacket* packet) {
  TextConverter& t = *track.text;
  AVSubtitle subtitle{};
  int got = 0;
  if (avcodec_decode_subtitle2(t.decoder, &subtitle, &got, packet) < 0 || !got) return;
  if (subtitle.pts == AV_NOPTS_VALUE) {
    avsubtitle_free(&subtitle);
    return;
  }
  // Its times: start and end in microseconds of the output.
  const std::int64_t zero = std::llround(zero_ * AV_TIME_BASE);
  std::int64_t start = subtitle.pts + std::int64_t{subtitle.start_display_time} * 1000 - zero;
  std::int64_t end = subtitle.end_display_time > subtitle.start_display_time
                         ? subtitle.pts + std::int64_t{subtitle.end_display_time} * 1000 - zero
                         : start;
  const std::int64_t last = std::llround(seconds_ * AV_TIME_BASE);
  if (start >= last || (end > start && end <= 0)) {
    avsubtitle_free(&subtitle);
    return;
  }
  start = std::max<std::int64_t>(start, 0);
  end = std::min(end, last);
  subtitle.pts = start;
  subtitle.start_display_time = 0;
  subtitle.end_display_time = static_cast<std::uint32_t>(std::max<std::int64_t>(0, end - start) / 1000);
  const int size = avcodec_encode_subtitle(t.encoder, t.buffer.data(),
                                           static_cast<int>(t.buffer.size()), &subtitle);
  avsubtitle_free(&subtitle);
  if (size < 0) return;  // a subtitle the encoder cannot write is skipped
  AVPacket* out = av_packet_alloc();
  if (out == nullptr || av_new_packet(out, size) < 0) {
    av_packet_free(&out);
    Fail(0, "out of memory");
  }
  std::memcpy(out->data, t.buffer.data(), static_cast<std::size_t>(size));
  out->pts = out->dts = start;
  out->duration = end - start;
  try {
    Write(out, AV_TIME_BASE_Q, track.out);
  } catch (...) {
    av_packet_free(&out);
    throw;
  }
  av_packet_free(&out);
}

// Decodes a packet (null: the decoder's last frames) into the fifo, at the output's
// rate. The first frame's time places the sound: silence before it where it starts after
// the pictures, its head dropped where it starts before them.
void AudioFeed::Decode(Track& track, AVPacket* packet) {
  Encoder& e = *track.sound;
  if (e.queued >= e.limit) return;  // the render's length is there
  int r = avcodec_send_packet(e.decoder, packet);
  if (r < 0 && r != AVERROR_EOF) return;  // a damaged packet: its samples are skipped
  while ((r = avcodec_receive_frame(e.decoder, e.decoded)) == 0) {
    const int rate = e.encoder->sample_rate;
    if (!e.started) {
      e.started = true;
      const std::int64_t ts = e.decoded->best_effort_timestamp;
      const double start = ts != AV_NOPTS_VALUE ? ts * av_q2d(track.from) - zero_ : 0;
      const std::int64_t at = std::llround(start * rate);
      if (at > 0) {
        AVFrame* silence = av_frame_alloc();
        silence->format = e.encoder->sample_fmt;
        silence->nb_samples = static_cast<int>(std::min(at, e.limit));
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
        e.skip = -at;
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
      const std::int64_t skip = std::min<std::int64_t>(e.skip, std::max(got, 0));
      e.skip -= skip;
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
}

// Sends whole encoder frames from the fifo (with `flush`, the rest too, then the
// encoder's tail) and writes the packets that come out.
void AudioFeed::Encode(Track& track, bool flush) {
  Encoder& e = *track.sound;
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
      Write(packet_, e.encoder->time_base, track.out);
    }
  }
  if (!flush) return;
  avcodec_send_frame(e.encoder, nullptr);
  while ((r = avcodec_receive_packet(e.encoder, packet_)) == 0)
    Write(packet_, e.encoder->time_base, track.out);
}

}  // namespace lw::host
