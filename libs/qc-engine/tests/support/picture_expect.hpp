#pragma once
// What a test expects of a track's picture metadata, and the check of it.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "qc_engine/prores/records.hpp"

namespace qc_test {

struct ExpectedPicture {
  std::optional<uint8_t> bit_depth;
  std::optional<qc_engine::prores::ScanType> scan_type;
  std::optional<uint16_t> primaries, transfer, matrix;
  std::optional<bool> full_range;
};

inline void expect_picture(const qc_engine::prores::PictureMetadata& got, const ExpectedPicture& want,
                           const std::string& name) {
  EXPECT_EQ(got.bit_depth, want.bit_depth) << name;
  EXPECT_EQ(got.scan_type, want.scan_type) << name;
  EXPECT_EQ(got.color_primaries, want.primaries) << name;
  EXPECT_EQ(got.color_transfer, want.transfer) << name;
  EXPECT_EQ(got.color_matrix, want.matrix) << name;
  EXPECT_EQ(got.full_range, want.full_range) << name;
}

}  // namespace qc_test
