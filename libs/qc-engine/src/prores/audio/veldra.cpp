extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
}

#include <bit>
#include <cstring>

#include "libav_quiet.hpp"
#include "prores/audio/reader.hpp"
#include "qc_engine/audio_layout.hpp"

namespace qc_engine::prores::audio::veldra {

using scan::audio::AudioLayout;

struct Decoder::Library {
  AVCodecContext* context = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  ~Library() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
  }
};

namespace {

std::string av_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

double sample_value(const AVFrame& frame, int channel, int index, int channels) {
  const auto format = static_cast<AVSampleFormat>(frame.format);
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  const uint8_t* base = planar ? frame.extended_data[channel] : frame.extended_data[0];
  const size_t at = planar ? size_t(index) : size_t(index) * size_t(channels) + size_t(channel);
  switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8: return (double(base[at]) - 128.0) / 128.0;
    case AV_SAMPLE_FMT_S16: return reinterpret_cast<const int16_t*>(base)[at] / 32768.0;
    case AV_SAMPLE_FMT_S32: return reinterpret_cast<const int32_t*>(base)[at] / 2147483648.0;
    case AV_SAMPLE_FMT_S64: return double(reinterpret_cast<const int64_t*>(base)[at]) / 9223372036854775808.0;
    case AV_SAMPLE_FMT_FLT: return reinterpret_cast<const float*>(base)[at];
    case AV_SAMPLE_FMT_DBL: return reinterpret_cast<const double*>(base)[at];
    default: return 0.0;
  }
}

constexpr uint64_t FL = AV_CH_FRONT_LEFT, FR = AV_CH_FRONT_RIGHT, FC = AV_CH_FRONT_CENTER,
                   LFE = AV_CH_LOW_FREQUENCY, BL = AV_CH_BACK_LEFT, BR = AV_CH_BACK_RIGHT,
                   SL = AV_CH_SIDE_LEFT, SR = AV_CH_SIDE_RIGHT, BC = AV_CH_BACK_CENTER;

}  // namespace

std::pair<uint16_t, uint16_t> layout_of_mask(uint64_t mask) {
  const auto count = static_cast<uint16_t>(std::popcount(mask));
  if (mask == (FL | FR)) return {AudioLayout::kStereo, 2};
  if (mask == FC) return {AudioLayout::kMono, 1};
  if (mask == (FL | FR | FC)) return {AudioLayout::k3_0, 3};
  if (mask == (FL | FR | FC | BC)) return {AudioLayout::k4_0, 4};
  if (mask == (FL | FR | FC | BL | BR) || mask == (FL | FR | FC | SL | SR)) return {AudioLayout::k5_0, 5};
  if (mask == (FL | FR | FC | LFE | BL | BR) || mask == (FL | FR | FC | LFE | SL | SR)) return {AudioLayout::k5_1, 6};
  if (mask == (FL | FR | FC | LFE | BL | BR | SL | SR)) return {AudioLayout::kSevenOneSides, 8};
  return {AudioLayout::kDiscrete, count};
}

Decoder::Decoder() = default;
Decoder::~Decoder() = default;

Result<std::unique_ptr<Decoder>> Decoder::make(const mov::SampleDescription& description) {
  AVCodecID id = AV_CODEC_ID_NONE;
  const std::vector<uint8_t>* config = nullptr;
  if (description.fourcc == mov::fourcc("alac")) {
    id = AV_CODEC_ID_ALAC;
    config = &description.alac_config;
  } else if (description.fourcc == mov::fourcc("mp4a")) {
    id = AV_CODEC_ID_AAC;
    config = &description.esds_config;
  } else {
    return fail("This audio format is not supported by Veldra.");
  }
  if (config->empty()) return fail("The audio track is missing its decoder configuration.");
  silence_libav();
  const AVCodec* codec = avcodec_find_decoder(id);
  if (!codec) return fail("Opening the audio decoder: the decoder is not available.");
  std::unique_ptr<Decoder> decoder(new Decoder());
  decoder->library_ = std::make_unique<Library>();
  Library& lib = *decoder->library_;
  lib.context = avcodec_alloc_context3(codec);
  lib.packet = av_packet_alloc();
  lib.frame = av_frame_alloc();
  if (!lib.context || !lib.packet || !lib.frame) return fail("Opening the audio decoder: out of memory.");
  lib.context->extradata = static_cast<uint8_t*>(av_mallocz(config->size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!lib.context->extradata) return fail("Opening the audio decoder: out of memory.");
  std::memcpy(lib.context->extradata, config->data(), config->size());
  lib.context->extradata_size = static_cast<int>(config->size());
  lib.context->request_sample_fmt = AV_SAMPLE_FMT_DBL;
  lib.context->thread_count = 1;
  if (int code = avcodec_open2(lib.context, codec, nullptr); code < 0)
    return fail("Opening the audio decoder: " + av_text(code));
  return decoder;
}

Result<DecodedPacket> Decoder::decode(const SampleLocation& sample, std::span<const uint8_t> bytes) {
  Library& lib = *library_;
  const auto failed = [](int code) { return fail("Decoding audio with Veldra: " + av_text(code)); };
  if (int code = av_new_packet(lib.packet, static_cast<int>(bytes.size())); code < 0) return failed(code);
  if (!bytes.empty()) std::memcpy(lib.packet->data, bytes.data(), bytes.size());
  const __int128 pts = __int128(sample.dts) + sample.composition_offset;
  lib.packet->pts = pts > INT64_MAX ? INT64_MAX : pts < INT64_MIN ? INT64_MIN : int64_t(pts);
  lib.packet->dts = lib.packet->pts;
  lib.packet->duration = sample.duration;
  int code = avcodec_send_packet(lib.context, lib.packet);
  av_packet_unref(lib.packet);
  if (code < 0) return failed(code);

  floats_.clear();
  uint32_t rate = 0;
  std::pair<uint16_t, uint16_t> layout{AudioLayout::kDiscrete, 0};
  // One packet may give several frames (or none yet); all of them form this packet's audio.
  for (;;) {
    code = avcodec_receive_frame(lib.context, lib.frame);
    if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) break;
    if (code < 0) return failed(code);
    const AVChannelLayout& ch = lib.frame->ch_layout;
    if (ch.order == AV_CHANNEL_ORDER_NATIVE) {
      layout = layout_of_mask(ch.u.mask);
    } else {
      if (ch.nb_channels >= 65536) {
        av_frame_unref(lib.frame);
        return fail("Invalid audio channel count.");
      }
      layout = {AudioLayout::kDiscrete, static_cast<uint16_t>(ch.nb_channels)};
    }
    rate = lib.frame->sample_rate > 0 ? uint32_t(lib.frame->sample_rate) : 0;
    const int channels = ch.nb_channels;
    for (int i = 0; i < lib.frame->nb_samples; ++i)
      for (int c = 0; c < channels; ++c) floats_.push_back(sample_value(*lib.frame, c, i, channels));
    av_frame_unref(lib.frame);
  }
  if (rate == 0 || floats_.empty()) return fail("The audio decoder returned an empty packet.");
  out_.resize(floats_.size() * 8);
  for (size_t i = 0; i < floats_.size(); ++i) {
    uint64_t v = std::bit_cast<uint64_t>(floats_[i]);
    for (int b = 0; b < 8; ++b) out_[i * 8 + b] = uint8_t(v >> (8 * b));
  }
  DecodedPacket packet;
  packet.bytes = out_;
  packet.format = PcmLayout{64, true, false, false};
  packet.rate = rate;
  packet.layout = layout.first;
  packet.channels = layout.second;
  packet.limit_to_duration = true;
  packet.check_clipping = false;
  return packet;
}

}  // namespace qc_engine::prores::audio::veldra
