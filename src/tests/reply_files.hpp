#pragma once
// The host's golden replies under ui/src/contract/replies/, which the page's type check and
// tests read. MORAVEL_QC_WRITE_GOLDEN=1 writes them instead of checking them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "qc_engine/json.hpp"

namespace moravel_qc::test {

inline const std::filesystem::path kReplyFiles = std::filesystem::path(QC_SOURCE_DIR) / "ui/src/contract/replies";

inline bool writing_reply_files() {
  const char* write = std::getenv("MORAVEL_QC_WRITE_GOLDEN");
  return write && std::string_view(write) == "1";
}

// Writes the reply file of `name`, or checks the reply, as JSON text, against it.
inline void match_reply_file(std::string_view name, const std::string& produced) {
  namespace fs = std::filesystem;
  const fs::path file = kReplyFiles / (std::string(name) + ".json");
  if (writing_reply_files()) {
    fs::create_directories(kReplyFiles);
    std::ofstream(file, std::ios::binary) << produced;
    return;
  }
  if (!fs::exists(file)) {
    ADD_FAILURE() << file << " is missing; MORAVEL_QC_WRITE_GOLDEN=1 writes it";
    return;
  }
  std::ifstream in(file, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Key order is no part of the contract.
  const auto expected = nlohmann::json::parse(text);
  const auto actual = nlohmann::json::parse(produced);
  // The patch says what differs; the whole values would bury it under the previews' data.
  EXPECT_TRUE(actual == expected)
      << file.filename().string() << " differs from the reply, as a JSON patch from file to reply:\n"
      << nlohmann::json::diff(expected, actual).dump(2)
      << "\nIf the page reads the new form, rewrite the files with MORAVEL_QC_WRITE_GOLDEN=1.";
}

}  // namespace moravel_qc::test
