#include "bridge/page_message.hpp"

#include <utility>
#include <vector>

#include "qc_engine/text.hpp"

namespace moravel_qc {

using qc_engine::Json;

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a \uXXXX escape starting at text[at] (the backslash), or -1.
long escaped_unit(const std::string& text, size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  long unit = 0;
  for (size_t i = at + 2; i < at + 6; ++i) {
    const int digit = hex_digit(text[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

// Escapes of unpaired surrogates become \ufffd, which has the same length.
void replace_lone_surrogates(std::string& text) {
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      in_string = !in_string;
    } else if (c == '\\' && in_string) {
      const long unit = escaped_unit(text, i);
      if (unit < 0) {
        ++i;  // any other escape: its second character is no quote or backslash of its own
        continue;
      }
      const bool high = unit >= 0xD800 && unit <= 0xDBFF;
      const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
      if (high) {
        const long next = escaped_unit(text, i + 6);
        if (next >= 0xDC00 && next <= 0xDFFF) {
          i += 11;
          continue;
        }
      }
      if (high || low) text.replace(i, 6, "\\ufffd");
      i += 5;
    }
  }
}

}  // namespace

qc_engine::Result<Json> read_page_message(std::string_view text) {
  std::string repaired = qc_engine::lossy_utf8(text);
  replace_lone_surrogates(repaired);
  Json message = Json::parse(repaired, nullptr, false);
  if (message.is_discarded()) return qc_engine::fail("The page sent a message that could not be read as JSON.");
  return message;
}

bool nested_deeper_than(const Json& value, size_t max_depth) {
  std::vector<std::pair<const Json*, size_t>> pending{{&value, 0}};
  while (!pending.empty()) {
    const auto [item, depth] = pending.back();
    pending.pop_back();
    if (!item->is_structured()) continue;
    if (depth + 1 > max_depth) return true;
    for (const Json& inner : *item) pending.emplace_back(&inner, depth + 1);
  }
  return false;
}

const std::string* text_field(const Json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it != value.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

std::optional<std::string> automation_menu_id(const Json& message) {
  const std::string* kind = text_field(message, "kind");
  if (!kind || *kind != "automationMenu") return std::nullopt;
  const std::string* id = text_field(message, "id");
  return id ? *id : std::string();
}

}  // namespace moravel_qc
