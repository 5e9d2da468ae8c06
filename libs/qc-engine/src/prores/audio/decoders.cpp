/*
 * Turns one track's stored audio packets into interleaved PCM for the scanner. AudioDecoder holds
 * one of three kinds: PCM passed through unchanged, AAC decoded by FAAD2 through an owned Aac, or
 * a general library decoder given to general(). make picks PCM when the description has a PCM
 * layout and AAC otherwise, and decode dispatches on the kind held. AAC output is checked against
 * the parsed configuration, reordered into the engine's channel order and written as 16-bit
 * little-endian bytes; a block carrying the encoder marker is reported with no bytes.
 */
#include <neaacdec.h>

#include <array>
#include <cmath>
#include <cstring>

#include "prores/audio/reader.hpp"
#include "qc_engine/audio_layout.hpp"
#include "qc_engine/prores/pcm_channel_layout.hpp"

namespace qc_engine::prores::audio {

using scan::audio::AudioLayout;

// Owns the FAAD2 handle and closes it on destruction; out is reused for every packet, so a
// returned packet's bytes stay valid only until the next decode.
struct Aac {
  AacConfig config;
  NeAACDecHandle handle = nullptr;
  std::vector<uint8_t> out;
  ~Aac() {
    if (handle) NeAACDecClose(handle);
  }
};

namespace {

// FAAD2 emits the channels in the order of the stream's elements; the engine's layouts put
// the front pair first, then the centre, the low-frequency channel and the surrounds.
constexpr std::array<std::array<uint8_t, 6>, 7> kFromAacOrder = {{
    {0},
    {0},
    {0, 1},
    {1, 2, 0},
    {1, 2, 0, 3},
    {1, 2, 0, 3, 4},
    {1, 2, 0, 5, 3, 4},
}};

// Indexed by channel configuration; entry 0 is a placeholder, as built_in_accepts rejects
// configuration 0.
constexpr std::array<uint16_t, 7> kAacLayouts = {0,
                                                 AudioLayout::kMono,
                                                 AudioLayout::kStereo,
                                                 AudioLayout::k3_0,
                                                 AudioLayout::k4_0,
                                                 AudioLayout::k5_0,
                                                 AudioLayout::k5_1};

Result<std::unique_ptr<Aac>> make_aac(const mov::SampleDescription& description) {
  if (!description.has_esds || description.esds_config.empty())
    return fail("The AAC track has no decoder configuration.");
  auto config = parse_audio_specific_config(description.esds_config);
  if (!config) return fail("Reading the AAC configuration: " + config.error());
  if (!built_in_accepts(*config))
    return fail("The built-in reader supports AAC-LC with standard channel layouts up to 5.1.");
  // If a later step fails, returning destroys this Aac, whose destructor closes any handle already
  // opened.
  auto aac = std::make_unique<Aac>();
  aac->config = *config;
  aac->handle = NeAACDecOpen();
  if (!aac->handle) return fail("Opening the AAC decoder failed.");
  NeAACDecConfigurationPtr settings = NeAACDecGetCurrentConfiguration(aac->handle);
  settings->outputFormat = FAAD_FMT_16BIT;
  settings->downMatrix = 0;
  settings->dontUpSampleImplicitSBR = 1;
  NeAACDecSetConfiguration(aac->handle, settings);
  // NeAACDecInit2 takes a non-const pointer, so it gets a writable copy of the configuration.
  std::vector<uint8_t> asc = description.esds_config;
  unsigned long rate = 0;
  unsigned char channels = 0;
  if (NeAACDecInit2(aac->handle, asc.data(), static_cast<unsigned long>(asc.size()), &rate, &channels) < 0)
    return fail("The AAC decoder refused the configuration.");
  // Without this the first block decodes to nothing; with a frame number of 0 the first
  // block of some streams still does.
  NeAACDecPostSeekReset(aac->handle, 1);
  return aac;
}

Result<DecodedPacket> decode_aac(Aac& aac, std::span<const uint8_t> bytes) {
  NeAACDecFrameInfo info{};
  // FAAD2 takes a non-const buffer but does not write to it.
  void* samples = NeAACDecDecode(aac.handle, &info, const_cast<unsigned char*>(bytes.data()),
                                 static_cast<unsigned long>(bytes.size()));
  if (info.error != 0 || samples == nullptr) {
    const char* message = info.error != 0 ? NeAACDecGetErrorMessage(info.error) : "no samples";
    return fail(std::string("Decoding AAC audio: ") + (message ? message : "unknown error"));
  }
  const AacConfig& c = aac.config;
  // FAAD2 counts samples over all channels: stereo at 1024 frames must report 2048, and so must
  // mono upmixed to two channels, otherwise the packet fails.
  const uint32_t block = c.frame_length_flag ? 960 : 1024;
  // FAAD2 built with parametric stereo always writes a mono stream as two equal channels
  // (a later packet might signal PS implicitly); the configuration says mono, so take one.
  const size_t decoded_channels = c.channel_config == 1 && info.channels == 2 ? 2 : c.channel_config;
  if (info.samplerate != c.sample_rate || info.channels != decoded_channels ||
      info.samples != uint64_t(block) * decoded_channels)
    return fail("The AAC packet changed its decoded audio layout.");
  const auto* in = static_cast<const int16_t*>(samples);
  const size_t channels = c.channel_config;
  // order[ch] is FAAD2's index for engine channel ch: for configuration 6 the low-frequency
  // channel, engine channel 3, reads FAAD2 channel 5. For upmixed mono the stride is 2, so only
  // the first of each pair is taken.
  const auto& order = kFromAacOrder[channels];
  aac.out.resize(size_t(block) * channels * 2);
  for (size_t frame = 0; frame < block; ++frame) {
    for (size_t ch = 0; ch < channels; ++ch) {
      const auto value = static_cast<uint16_t>(in[frame * decoded_channels + order[ch]]);
      // Two bytes per value, low byte first.
      uint8_t* to = &aac.out[(frame * channels + ch) * 2];
      to[0] = uint8_t(value & 0xff);
      to[1] = uint8_t(value >> 8);
    }
  }
  DecodedPacket packet;
  // A block that names libfaac decodes to the encoder's priming; FFmpeg drops it too.
  packet.bytes = carries_libfaac_marker(bytes) ? std::span<const uint8_t>() : std::span<const uint8_t>(aac.out);
  packet.format = PcmLayout{16, false, true, false};
  packet.rate = c.sample_rate;
  packet.layout = kAacLayouts[channels];
  packet.channels = uint16_t(channels);
  packet.limit_to_duration = true;
  packet.check_clipping = true;
  return packet;
}

}  // namespace

AudioDecoder::AudioDecoder() = default;
AudioDecoder::AudioDecoder(AudioDecoder&&) noexcept = default;
AudioDecoder& AudioDecoder::operator=(AudioDecoder&&) noexcept = default;
AudioDecoder::~AudioDecoder() = default;

// A PCM description never reaches FAAD2; every other description goes to make_aac, which fails
// without an esds configuration.
Result<AudioDecoder> AudioDecoder::make(const mov::SampleDescription& description) {
  AudioDecoder decoder;
  if (description.pcm) {
    const auto layout = pcm_channel_layout(description.channel_count, description.chan, description.has_chnl);
    Pcm pcm{layout.code, layout.channels, *description.pcm, description.sample_rate};
    // A usable floating-point rate replaces the integer one after rounding, so 47999.6 gives
    // 48000; zero, subnormal, infinite, NaN or too-large values keep the integer rate.
    if (description.sample_rate_f64 && std::isnormal(*description.sample_rate_f64) &&
        *description.sample_rate_f64 > 0 && *description.sample_rate_f64 < 4294967295.0)
      pcm.rate = static_cast<uint32_t>(std::round(*description.sample_rate_f64));
    decoder.kind_ = pcm;
    return decoder;
  }
  auto aac = make_aac(description);
  if (!aac) return fail(aac.error());
  decoder.kind_ = std::move(*aac);
  return decoder;
}

AudioDecoder AudioDecoder::general(std::unique_ptr<veldra::Decoder> library) {
  AudioDecoder decoder;
  decoder.kind_ = std::move(library);
  return decoder;
}

Result<DecodedPacket> AudioDecoder::decode(const SampleLocation& sample, std::span<const uint8_t> bytes) {
  if (auto* pcm = std::get_if<Pcm>(&kind_)) {
    // Frame size is bytes per value times channels: 24-bit stereo gives 6, so a 12-byte packet is
    // two frames and a 13-byte one fails.
    const size_t frame = size_t(pcm->format.bits / 8) * AudioLayout::channel_count(pcm->layout, pcm->channels);
    if (frame == 0 || bytes.empty() || pcm->rate == 0 || bytes.size() % frame != 0)
      return fail("The PCM packet does not contain complete audio frames.");
    DecodedPacket packet;
    // The packet's bytes point into the caller's buffer.
    packet.bytes = bytes;
    packet.format = pcm->format;
    packet.rate = pcm->rate;
    packet.layout = pcm->layout;
    packet.channels = pcm->channels;
    return packet;
  }
  if (auto* aac = std::get_if<std::unique_ptr<Aac>>(&kind_)) return decode_aac(**aac, bytes);
  return std::get<std::unique_ptr<veldra::Decoder>>(kind_)->decode(sample, bytes);
}

}  // namespace qc_engine::prores::audio
