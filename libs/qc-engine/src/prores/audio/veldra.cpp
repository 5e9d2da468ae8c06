extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
}

#include <bit>
#include <cstring>

#include "libav_quiet.hpp"
#include "mov/codec_codes.hpp"
#include "prores/audio/reader.hpp"
#include "qc_engine/audio_layout.hpp"

namespace qc_engine::prores::audio::veldra {

using scan::audio::AudioLayout;

// Owns the libavcodec context, packet and frame for one decoder; the destructor frees all three,
// so a Library left half built by an early return in make is still released when the Decoder is
// dropped.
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

// Turns an AVERROR code into libav's own message text, for the failure strings below.
std::string av_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// Reads one sample as a double. Planar formats keep each channel in its own plane indexed by
// sample, while packed formats interleave, so stereo channel 1 at index 3 lies at 3 * 2 + 1 = 7.
// av_get_packed_sample_fmt folds each planar format onto its packed twin, so one switch covers
// both. U8 is offset binary, so 0 gives -1.0 and 128 gives 0.0; formats not listed give 0.0.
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

constexpr uint64_t FL = AV_CH_FRONT_LEFT, FR = AV_CH_FRONT_RIGHT, FC = AV_CH_FRONT_CENTER, LFE = AV_CH_LOW_FREQUENCY,
                   BL = AV_CH_BACK_LEFT, BR = AV_CH_BACK_RIGHT, SL = AV_CH_SIDE_LEFT, SR = AV_CH_SIDE_RIGHT,
                   BC = AV_CH_BACK_CENTER;

}  // namespace

// Only exact masks map to a named layout; the count always comes from the set bits. Back and side
// pairs both count as 5.0 or 5.1, and any other mask, such as FL | FR | LFE, becomes discrete with
// a count of 3.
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

// ALAC and AAC need their stored configuration as extradata; the two AMR families need none and
// are decoded frame by frame instead.
Result<std::unique_ptr<Decoder>> Decoder::make(const mov::SampleDescription& description) {
  AVCodecID id = AV_CODEC_ID_NONE;
  const std::vector<uint8_t>* config = nullptr;
  if (mov::is_family(description.fourcc, mov::CodecFamily::Alac)) {
    id = AV_CODEC_ID_ALAC;
    config = &description.alac_config;
  } else if (mov::is_family(description.fourcc, mov::CodecFamily::Mpeg4Audio)) {
    id = AV_CODEC_ID_AAC;
    config = &description.esds_config;
  } else if (mov::is_family(description.fourcc, mov::CodecFamily::AmrNb)) {
    id = AV_CODEC_ID_AMR_NB;
  } else if (mov::is_family(description.fourcc, mov::CodecFamily::AmrWb)) {
    id = AV_CODEC_ID_AMR_WB;
  } else {
    return fail("This audio format is not supported by Veldra.");
  }
  if (config && config->empty()) return fail("The audio track is missing its decoder configuration.");
  silence_libav();
  const AVCodec* codec = avcodec_find_decoder(id);
  if (!codec) return fail("Opening the audio decoder: the decoder is not available.");
  std::unique_ptr<Decoder> decoder(new Decoder());
  // A nonzero amr_rate_ is what sends decode through decode_amr.
  if (id == AV_CODEC_ID_AMR_NB) decoder->amr_rate_ = 8000;
  if (id == AV_CODEC_ID_AMR_WB) decoder->amr_rate_ = 16000;
  decoder->library_ = std::make_unique<Library>();
  Library& lib = *decoder->library_;
  lib.context = avcodec_alloc_context3(codec);
  lib.packet = av_packet_alloc();
  lib.frame = av_frame_alloc();
  // On each failing return the unique_ptr drops the decoder, and the Library destructor frees
  // whatever was allocated.
  if (!lib.context || !lib.packet || !lib.frame) return fail("Opening the audio decoder: out of memory.");
  if (config) {
    // libav reads extradata with zeroed padding past its end; the context owns this buffer from
    // here on and frees it with itself.
    lib.context->extradata = static_cast<uint8_t*>(av_mallocz(config->size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!lib.context->extradata) return fail("Opening the audio decoder: out of memory.");
    std::memcpy(lib.context->extradata, config->data(), config->size());
    lib.context->extradata_size = static_cast<int>(config->size());
  }
  // This is only a request: a decoder may still give another format, and sample_value converts
  // each one it knows.
  lib.context->request_sample_fmt = AV_SAMPLE_FMT_DBL;
  lib.context->thread_count = 1;
  if (int code = avcodec_open2(lib.context, codec, nullptr); code < 0)
    return fail("Opening the audio decoder: " + av_text(code));
  return decoder;
}

// Appends to floats_ without clearing it, so decode_amr can gather several frames into one packet;
// decode clears it first.
Result<std::pair<uint16_t, uint16_t>> Decoder::decode_packet(const SampleLocation& sample,
                                                             std::span<const uint8_t> bytes, uint32_t& rate) {
  Library& lib = *library_;
  const auto failed = [](int code) { return fail("Decoding audio with Veldra: " + av_text(code)); };
  if (int code = av_new_packet(lib.packet, static_cast<int>(bytes.size())); code < 0) return failed(code);
  if (!bytes.empty()) std::memcpy(lib.packet->data, bytes.data(), bytes.size());
  // dts plus the composition offset is summed in 128 bits and clamped to the int64 range, so
  // extreme stored times cannot overflow.
  const __int128 pts = __int128(sample.dts) + sample.composition_offset;
  lib.packet->pts = pts > INT64_MAX ? INT64_MAX : pts < INT64_MIN ? INT64_MIN : int64_t(pts);
  lib.packet->dts = lib.packet->pts;
  lib.packet->duration = sample.duration;
  int code = avcodec_send_packet(lib.context, lib.packet);
  // The packet is unreferenced right after sending so it can be reused on the next call.
  av_packet_unref(lib.packet);
  if (code < 0) return failed(code);

  // If the decoder gives no frame yet, the layout stays discrete with 0 channels and rate is left
  // untouched, which decode then rejects.
  std::pair<uint16_t, uint16_t> layout{AudioLayout::kDiscrete, 0};
  // One packet may give several frames (or none yet); all of them form this packet's audio.
  for (;;) {
    code = avcodec_receive_frame(lib.context, lib.frame);
    // EAGAIN means the decoder needs more input, so the packet yields no more frames.
    if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) break;
    if (code < 0) return failed(code);
    const AVChannelLayout& ch = lib.frame->ch_layout;
    if (ch.order == AV_CHANNEL_ORDER_NATIVE) {
      layout = layout_of_mask(ch.u.mask);
    } else {
      // Channel counts must fit the uint16_t layout pair.
      if (ch.nb_channels >= 65536) {
        av_frame_unref(lib.frame);
        return fail("Invalid audio channel count.");
      }
      layout = {AudioLayout::kDiscrete, static_cast<uint16_t>(ch.nb_channels)};
    }
    // Each frame overwrites rate, so the last frame's rate is the one reported.
    rate = lib.frame->sample_rate > 0 ? uint32_t(lib.frame->sample_rate) : 0;
    const int channels = ch.nb_channels;
    // Output is interleaved: every channel of sample 0, then every channel of sample 1, and so on.
    for (int i = 0; i < lib.frame->nb_samples; ++i)
      for (int c = 0; c < channels; ++c) floats_.push_back(sample_value(*lib.frame, c, i, channels));
    av_frame_unref(lib.frame);
  }
  return layout;
}

// A stored AMR sample holds several 20 ms frames, each led by a byte whose frame type gives
// its size; the decoder takes one frame per packet. Frames without speech (comfort noise,
// no data) carry no sound the decoder gives back, and stand for 20 ms of silence.
Result<std::pair<uint16_t, uint16_t>> Decoder::decode_amr(const SampleLocation& sample, std::span<const uint8_t> bytes,
                                                          uint32_t& rate) {
  // Both tables are indexed by the 4-bit frame type taken from the leading byte, and give each
  // frame's length in bytes.
  static constexpr uint8_t kNarrow[16] = {13, 14, 16, 18, 20, 21, 27, 32, 6, 1, 1, 1, 1, 1, 1, 1};
  static constexpr uint8_t kWide[16] = {18, 24, 33, 37, 41, 47, 51, 59, 61, 6, 1, 1, 1, 1, 1, 1};
  const bool wide = amr_rate_ == 16000;
  const auto& sizes = wide ? kWide : kNarrow;
  const unsigned speech_types = wide ? 9 : 8;
  const size_t frame_samples = wide ? 320 : 160;
  const std::pair<uint16_t, uint16_t> mono{AudioLayout::kMono, 1};
  size_t at = 0;
  while (at < bytes.size()) {
    // The type sits in bits 3 to 6 of the leading byte.
    const unsigned type = (bytes[at] >> 3) & 0x0F;
    const size_t size = sizes[type];
    // Written as a subtraction so it cannot overflow; at < bytes.size() holds inside the loop.
    if (size > bytes.size() - at) return fail("The AMR sample ends inside a frame.");
    if (type < speech_types) {
      uint32_t frame_rate = 0;
      auto decoded = decode_packet(sample, bytes.subspan(at, size), frame_rate);
      if (!decoded) return decoded.failure();
      // Every speech frame must come back mono at the codec's fixed rate, or the frames could not
      // be joined into one packet.
      if (decoded->first != AudioLayout::kMono || frame_rate != amr_rate_)
        return fail("The AMR decoder returned audio of another layout or rate.");
    } else {
      // 160 zeros at 8000 Hz, or 320 at 16000 Hz, is 20 ms of silence.
      floats_.insert(floats_.end(), frame_samples, 0.0);
    }
    at += size;
  }
  // Set even when every frame was silence, so a packet of only non-speech frames still passes
  // decode's rate check.
  rate = amr_rate_;
  return mono;
}

Result<DecodedPacket> Decoder::decode(const SampleLocation& sample, std::span<const uint8_t> bytes) {
  floats_.clear();
  uint32_t rate = 0;
  auto layout = amr_rate_ ? decode_amr(sample, bytes, rate) : decode_packet(sample, bytes, rate);
  if (!layout) return layout.failure();
  // An empty AMR sample leaves floats_ empty and fails here.
  if (rate == 0 || floats_.empty()) return fail("The audio decoder returned an empty packet.");
  // Each double is stored as 8 little-endian bytes; 3 stereo frames give 6 doubles, or 48 bytes.
  out_.resize(floats_.size() * 8);
  for (size_t i = 0; i < floats_.size(); ++i) {
    uint64_t v = std::bit_cast<uint64_t>(floats_[i]);
    for (int b = 0; b < 8; ++b) out_[i * 8 + b] = uint8_t(v >> (8 * b));
  }
  DecodedPacket packet;
  // The span points into out_ and stays valid only until the next decode call on this decoder.
  packet.bytes = out_;
  packet.format = PcmLayout{64, true, false, false};
  packet.rate = rate;
  packet.layout = layout->first;
  packet.channels = layout->second;
  // AMR's frames are 20 ms each: cutting them to uneven stored durations would drop real
  // samples and leave holes.
  packet.limit_to_duration = amr_rate_ == 0;
  packet.follows_on = amr_rate_ != 0;
  packet.check_clipping = false;
  return packet;
}

}  // namespace qc_engine::prores::audio::veldra
