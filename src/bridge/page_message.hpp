#pragma once
// The page's messages as the web view hands them over: the JSON text of one value.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "qc_engine/json.hpp"
#include "qc_engine/result.hpp"

namespace moravel_qc {

// Copying a value, rewriting its channels and writing it as JSON each recurse once per level,
// so deeper messages are refused before anything walks them.
inline constexpr size_t kMaxMessageDepth = 64;

// One message, read leniently: a lone UTF-16 surrogate (the page's JSON writer escapes it as
// \udXXX) and bytes that are not UTF-8 read as U+FFFD. Text that is still not JSON is refused
// with a sentence that says so.
qc_engine::Result<qc_engine::Json> read_page_message(std::string_view text);

// Whether arrays and objects nest more than max_depth levels; a scalar has none. Never recurses.
bool nested_deeper_than(const qc_engine::Json& value, size_t max_depth);

// A text member of an object; null when absent, not text, or when value is no object.
const std::string* text_field(const qc_engine::Json& value, const char* key);

// Under automation only: the menu item a test asks to choose ({"kind": "automationMenu", "id"}),
// none for any other message; an id that is not text reads as empty.
std::optional<std::string> automation_menu_id(const qc_engine::Json& message);

}  // namespace moravel_qc
