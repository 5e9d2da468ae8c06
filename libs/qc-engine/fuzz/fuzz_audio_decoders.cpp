// AAC configurations and AAC packets from arbitrary bytes, through the in-process audio
// reader's decoders and the placing of what they return.
#include <cstddef>
#include <cstdint>
#include <span>

#include "prores/audio/reader.hpp"

using namespace qc_engine::prores;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first byte picks a configuration of 0 to 7 bytes: data[0] = 11 gives 11 % 8 = 3 bytes at
  // data[1..3], and everything after them is the packet.
  const size_t config_size = data[0] % 8;
  if (size < 1 + config_size) return 0;
  const std::span<const uint8_t> config(data + 1, config_size);
  const std::span<const uint8_t> packet(data + 1 + config_size, size - 1 - config_size);
  (void)audio::parse_audio_specific_config(config);

  qc_engine::mov::SampleDescription description;
  description.fourcc = qc_engine::mov::fourcc("mp4a");
  description.has_esds = true;
  // The same bytes the parser saw become the 'mp4a' description's esds configuration, so make()
  // may refuse them and end the input at the next check.
  description.esds_config.assign(config.begin(), config.end());
  auto decoder = audio::AudioDecoder::make(description);
  if (!decoder) return 0;
  SampleLocation sample;
  sample.duration = 1024;
  if (auto decoded = decoder->decode(sample, packet)) {
    // Bytes per interleaved frame, e.g. 16-bit stereo gives 2 * 2 = 4; zero below 8 bits or with
    // no channels, which the next check keeps from dividing.
    const size_t frame = size_t(decoded->format.bits / 8) * decoded->channels;
    if (frame > 0) {
      (void)audio::place(decoded->bytes.size() / frame, true, sample, decoded->rate, 48000,
                         audio::EditWindow{2112.0 / 48000, 0, 1});
    }
  }
  return 0;
}
