#pragma once
// Sample-description codes of the ProRes family.
#include <cstdint>

#include "mov/movie.hpp"

namespace qc_engine::prores {

constexpr bool is_prores(uint32_t code) {
  using mov::fourcc;
  switch (code) {
    case fourcc("ap4h"):
    case fourcc("ap4x"):
    case fourcc("apch"):
    case fourcc("apcn"):
    case fourcc("apco"):
    case fourcc("apcs"): return true;
    default: return false;
  }
}

}  // namespace qc_engine::prores
