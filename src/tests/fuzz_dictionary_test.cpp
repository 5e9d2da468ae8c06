// The page bridge's fuzz dictionary holds every message kind, command, key and fixed word the
// bridge reads, taken from the bridge's and the dispatcher's tables: a command or kind added
// there reaches the fuzzer. MORAVEL_QC_WRITE_GOLDEN=1 rewrites the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bridge/page_bridge.hpp"
#include "commands/command_table.hpp"
#include "reply_files.hpp"

namespace moravel_qc {
namespace {

namespace fs = std::filesystem;

const fs::path kDictionary = fs::path(QC_SOURCE_DIR) / "src/fuzz/fuzz_page_bridge.dict";

// What the tables do not hold: the page's channel form, the shell's automation message, and
// the escapes, nesting and callers that reach the bridge's less travelled paths.
const char* const kFixedEntries[] = {
    R"("\"__channel\"")",
    R"("\"automationMenu\"")",
    R"("\"id\"")",
    R"("\\ud83d")",
    R"("\\ude00")",
    R"("\\u0000")",
    R"("[[[[[[[[[[[[[[[[")",
    R"("{\"a\":{\"a\":{\"a\":")",
    R"("#main about:blank\x0a")",
};

std::string dictionary_from_tables() {
  std::vector<std::string> words = {"kind"};
  for (const auto& kind : PageBridge::message_kinds()) {
    words.emplace_back(kind.name);
    for (const auto member : kind.members) words.emplace_back(member);
  }
  for (const auto& command : command_table()) {
    words.emplace_back(command.name);
    for (const auto& argument : command.arguments) {
      words.emplace_back(argument.key);
      for (const auto& word : argument.words) words.push_back(word);
    }
  }
  std::string text =
      "# Written by src/tests/fuzz_dictionary_test.cpp from the bridge's message kinds and the command\n"
      "# table: keys, kinds, commands and their words as JSON texts, then the escapes the page's JSON\n"
      "# writer produces.\n";
  std::vector<std::string> seen;
  for (const auto& word : words) {
    if (std::find(seen.begin(), seen.end(), word) != seen.end()) continue;
    seen.push_back(word);
    text += "\"\\\"" + word + "\\\"\"\n";
  }
  for (const char* entry : kFixedEntries) text += std::string(entry) + "\n";
  return text;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(FuzzDictionary, HoldsEveryKindCommandAndKeyOfTheTables) {
  const std::string expected = dictionary_from_tables();
  if (test::writing_reply_files()) {
    std::ofstream(kDictionary, std::ios::binary) << expected;
    return;
  }
  EXPECT_EQ(read_text(kDictionary), expected)
      << kDictionary << " differs from the tables; MORAVEL_QC_WRITE_GOLDEN=1 rewrites it";
}

}  // namespace
}  // namespace moravel_qc
