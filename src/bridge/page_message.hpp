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

// Messages are read on the main thread, so each is held to what a few milliseconds can read:
// its JSON text, the members of any one object or array, and the members of all of them. The
// page's own messages hold a few members and one long text at most (a review). Members nested
// deeper than the depth limit do not count: such a message is refused for its depth.
inline constexpr size_t kMaxMessageBytes = size_t{16} << 20;
inline constexpr size_t kMaxMessageWidth = 1000;
inline constexpr size_t kMaxMessageMembers = 10000;

enum class MessageExcess { Size, Width, Members };

// The reply to a message refused for one of the bounds above.
std::string refusal_text(MessageExcess excess);

// One message, read leniently: a lone UTF-16 surrogate (the page's JSON writer escapes it as
// \udXXX) and bytes that are not UTF-8 read as U+FFFD. Text that is still not JSON is refused
// with a sentence that says so, and so is text past the bounds above, judged from its brackets
// and commas before anything is parsed. Reading takes time in proportion to the text, and stops
// at the first level past the depth limit: the message then holds what came before it, which
// is enough to say where it was too deep.
qc_engine::Result<qc_engine::Json> read_page_message(std::string_view text);

// Whether arrays and objects nest more than max_depth levels; a scalar has none. Never recurses.
bool nested_deeper_than(const qc_engine::Json& value, size_t max_depth);

// A text member of an object; null when absent, not text, or when value is no object.
const std::string* text_field(const qc_engine::Json& value, const char* key);

// Under automation only: the menu item a test asks to choose ({"kind": "automationMenu", "id"}),
// none for any other message; an id that is not text reads as empty.
std::optional<std::string> automation_menu_id(const qc_engine::Json& message);

}  // namespace moravel_qc
