#pragma once
// Semantic versions ("0.4.0", "1.2.3-beta.1+build") and their precedence order.
#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moravel_qc::update {

struct SemanticVersion {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers; build metadata is dropped
};

std::optional<SemanticVersion> parse_version(std::string_view text);

// Precedence: pre-releases sort before their release; numeric identifiers compare as numbers.
std::strong_ordering compare(const SemanticVersion& a, const SemanticVersion& b);

// True only when `offered` parses and is strictly newer than `running`.
bool is_newer(std::string_view offered, std::string_view running);

}  // namespace moravel_qc::update
