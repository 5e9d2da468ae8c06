#pragma once
// Reading a movie once and describing it as an `Inspection`.
#include <cstdint>
#include <string>

#include "qc_engine/prores/records.hpp"
#include "qc_engine/result.hpp"

namespace qc_engine::prores {

// Without stills and PCM sample peaks.
Result<Inspection> open(const std::string& path);
// With up to three ProRes stills and the PCM sample peaks.
Result<Inspection> inspect(const std::string& path);
Result<Inspection> read_inspection(const std::string& path, bool stills);

// The code's four bytes as UTF-8 text (invalid sequences replaced), trailing white space removed.
std::string fourcc(uint32_t code);

}  // namespace qc_engine::prores
