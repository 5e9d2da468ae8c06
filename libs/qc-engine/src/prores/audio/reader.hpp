#pragma once
// The pieces of the in-process audio reader: decoders, the AAC configuration, the edit
// window and the placing of one decoded packet.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "mov/movie.hpp"
#include "prores/audio/aac_config.hpp"
#include "qc_engine/prores/records.hpp"
#include "qc_engine/prores/samples.hpp"
#include "qc_engine/result.hpp"

namespace qc_engine::prores::audio {

struct DecodedPacket {
  std::span<const uint8_t> bytes;
  PcmLayout format;
  uint32_t rate = 0;
  uint16_t layout = 0;
  uint16_t channels = 0;  // discrete count
  bool limit_to_duration = false;
  bool check_clipping = false;
  // Frames of a fixed length (AMR's 20 ms) lie right after the packet before, whatever the
  // writer's stored times say.
  bool follows_on = false;
};

struct Aac;
namespace veldra {
class Decoder;
}

struct Pcm {
  uint16_t layout = 0;
  uint16_t channels = 0;
  PcmLayout format;
  uint32_t rate = 0;
};

class AudioDecoder {
 public:
  static Result<AudioDecoder> make(const mov::SampleDescription& description);
  static AudioDecoder general(std::unique_ptr<veldra::Decoder> decoder);
  AudioDecoder(AudioDecoder&&) noexcept;
  AudioDecoder& operator=(AudioDecoder&&) noexcept;
  ~AudioDecoder();

  Result<DecodedPacket> decode(const SampleLocation& sample, std::span<const uint8_t> bytes);

  // The PCM description this decoder passes through; none for the other decoders.
  const Pcm* pcm() const { return std::get_if<Pcm>(&kind_); }

 private:
  AudioDecoder();
  std::variant<Pcm, std::unique_ptr<Aac>, std::unique_ptr<veldra::Decoder>> kind_;
};

namespace veldra {
class Decoder {
 public:
  static Result<std::unique_ptr<Decoder>> make(const mov::SampleDescription& description);
  ~Decoder();
  Result<DecodedPacket> decode(const SampleLocation& sample, std::span<const uint8_t> bytes);

  struct Library;

 private:
  Decoder();
  // One packet's frames into floats_; the rate of the last frame in *rate.
  Result<std::pair<uint16_t, uint16_t>> decode_packet(const SampleLocation& sample, std::span<const uint8_t> bytes,
                                                      uint32_t& rate);
  Result<std::pair<uint16_t, uint16_t>> decode_amr(const SampleLocation& sample, std::span<const uint8_t> bytes,
                                                   uint32_t& rate);

  std::unique_ptr<Library> library_;
  uint32_t amr_rate_ = 0;  // AMR: 8000 or 16000; 0 for the other codecs
  std::vector<double> floats_;
  std::vector<uint8_t> out_;
};

// The layout code and discrete count for a set of channel positions given as an FFmpeg
// channel mask (FFmpeg's native order).
std::pair<uint16_t, uint16_t> layout_of_mask(uint64_t mask);
}  // namespace veldra

// The edit in seconds, and where reading may stop (decode-time units).
struct EditWindow {
  double media_start = 0;
  double movie_start = 0;
  double movie_end = 0;
};

struct EditPlan {
  std::optional<EditWindow> window;
  std::optional<int64_t> stop;
};

Result<EditPlan> edit_plan(const mov::Movie& movie, const mov::Track& track);

struct Placement {
  int64_t position = 0;  // timeline frame of the first kept frame
  uint64_t skip = 0;
  uint64_t kept = 0;
  int64_t media_frame = 0;  // the packet's first frame on the media timeline, before any edit
};

// frames: the whole frames the decoded packet holds; media_frame: where its first frame lies
// on the media timeline (in frames at `rate`), when not at the sample's presentation time.
Placement place(uint64_t frames, bool limit_to_duration, const SampleLocation& sample, uint32_t rate,
                uint32_t media_timescale, const std::optional<EditWindow>& window,
                std::optional<int64_t> media_frame = std::nullopt);

}  // namespace qc_engine::prores::audio
