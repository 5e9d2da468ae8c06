#pragma once
// ProRes movies made by ffmpeg's encoder, with their stored frames split out for decoding.
#include <cstdint>
#include <string>
#include <vector>

#include "support/boxes.hpp"  // read_file

namespace qc_test {

struct ProResMovie {
  std::string mov;
  std::vector<std::vector<uint8_t>> frames;  // the stored samples, in order
};

// `input` is a lavfi source; `extra` goes between the input and the encoder options.
ProResMovie prores_movie(const std::string& name, const std::string& input, int profile, const std::string& pix_fmt,
                         const std::vector<std::string>& extra = {});

}  // namespace qc_test
