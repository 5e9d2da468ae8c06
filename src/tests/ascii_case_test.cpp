#include "ascii_case.hpp"

#include <gtest/gtest.h>

namespace moravel_qc {
namespace {

TEST(AsciiCase, OnlyAsciiLettersFoldAndOtherBytesCompareExactly) {
  const struct {
    std::string_view a, b;
    bool equal;
  } cases[] = {
      {"Content-Length", "content-length", true},
      {"MD", "md", true},
      {"", "", true},
      {"md", "mdx", false},
      {"mdx", "md", false},
      {"[", "{", false},  // 0x5B and 0x7B differ in the case bit but are no letters
      {"@", "`", false},
      {"\xC9", "\xE9", false},  // É and é in Latin-1, which a Latin-1 locale would fold
      {"caf\xC3\x89", "caf\xC3\xA9", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(equals_ignoring_ascii_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(equals_ignoring_ascii_case(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
  EXPECT_EQ(ascii_lowercase("HTTP://Caf\xC3\x89:80"), "http://caf\xC3\x89:80");
}

}  // namespace
}  // namespace moravel_qc
