/*
 * Turns the page's JSON text into a Json value within fixed bounds. First a scan of brackets and
 * commas refuses text that is too large or too wide, and cuts it just after the first level past
 * those read. Invalid UTF-8 and lone surrogate escapes in the remaining text become U+FFFD. A SAX
 * builder then assembles the value, stopping one level past the depth limit and keeping the last
 * value of any repeated key. The helpers check nesting without recursion and read text members.
 */
#include "bridge/page_message.hpp"

#include <unordered_map>
#include <unordered_set>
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
  // in_string flips on every quote that is not escaped. Escaped characters are skipped, so an
  // escaped quote never flips it.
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
      // High surrogates run from D800 to DBFF, and low ones from DC00 to DFFF.
      const bool high = unit >= 0xD800 && unit <= 0xDBFF;
      const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
      if (high) {
        const long next = escaped_unit(text, i + 6);
        if (next >= 0xDC00 && next <= 0xDFFF) {
          // A valid pair spans twelve characters: adding 11, plus the loop's ++i, lands just past
          // it.
          i += 11;
          continue;
        }
      }
      // The replacement is also six characters, so later indexes do not shift. Adding 5, plus ++i,
      // steps past the escape whether or not it was replaced.
      if (high || low) text.replace(i, 6, "\\ufffd");
      i += 5;
    }
  }
}

// The levels of a message that are read: one past the depth limit shows it was too deep.
constexpr size_t kReadLevels = kMaxMessageDepth + 1;

// What the brackets and commas of a message's text tell before it is parsed.
struct TextScan {
  std::optional<MessageExcess> excess;  // the first bound it passes
  size_t read_up_to = 0;                // the text to parse: up to the first level past those read
};

TextScan scan_text(std::string_view text) {
  // Size is judged on the whole text before scanning: one byte over 16 MiB is refused at once.
  if (text.size() > kMaxMessageBytes) return {MessageExcess::Size, 0};
  std::vector<size_t> widths;  // members so far of each open container
  size_t members = 0;
  bool opened = false;  // just past a bracket: what comes next, unless it closes, is a first member
  bool in_text = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_text) {
      // Inside a string a backslash skips the next character, so an escaped quote never ends it.
      // Commas and brackets inside strings are not counted.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_text = false;
      continue;
    }
    // Whitespace leaves opened untouched, so "[ ]" still reads as empty.
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    // A member is counted at the first non-space character after an opening bracket and at each
    // comma. Example: [1,2] and {"a":1,"b":2} each count two, and [] counts none.
    if (!widths.empty() && ((opened && c != ']' && c != '}') || c == ',')) {
      if (++widths.back() > kMaxMessageWidth) return {MessageExcess::Width, 0};
      if (++members > kMaxMessageMembers) return {MessageExcess::Members, 0};
    }
    opened = false;
    switch (c) {
      case '"': in_text = true; break;
      case '[':
      case '{':
        // At the first bracket one level past those read, scanning stops and the text is cut just
        // after it. The builder then refuses that same bracket as too deep, and nothing deeper is
        // counted.
        if (widths.size() == kReadLevels) return {std::nullopt, i + 1};
        widths.push_back(0);
        opened = true;
        break;
      case ']':
      case '}':
        // A closing bracket with nothing open is ignored here; the parser rejects it later.
        if (!widths.empty()) widths.pop_back();
        break;
      default: break;
    }
  }
  // Within the bounds, the whole text is read.
  return {std::nullopt, text.size()};
}

// Builds the Json value from nlohmann's SAX events, keeping a pointer to each open container. Any
// event that returns false stops the parse.
class MessageBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return add(nullptr); }
  bool boolean(bool value) { return add(value); }
  bool number_integer(number_integer_t value) { return add(value); }
  bool number_unsigned(number_unsigned_t value) { return add(value); }
  bool number_float(number_float_t value, const string_t&) { return add(value); }
  bool string(string_t& value) { return add(std::move(value)); }
  bool binary(binary_t& value) { return add(Json::binary(std::move(value))); }
  bool start_object(size_t) { return open(Json::object()); }
  bool start_array(size_t) { return open(Json::array()); }
  bool key(string_t& name) {
    key_ = std::move(name);
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  // Any syntax error stops the parse. read_page_message tells it apart from a depth stop by
  // too_deep.
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  bool too_deep() const { return too_deep_; }
  Json take() { return std::move(root_); }

 private:
  bool add(Json value) {
    place(std::move(value));
    return true;
  }

  Json* place(Json value) {
    // With nothing open, the value is the root, which is how a scalar message is stored.
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    // Values go only into the innermost open container. Each outer container therefore gets no new
    // element while its child is open, so the pointers in open_ do not move.
    Json& parent = *open_.back();
    if (parent.is_array()) {
      auto& elements = parent.get_ref<Json::array_t&>();
      elements.push_back(std::move(value));
      return &elements.back();
    }
    auto& members = parent.get_ref<Json::object_t&>();
    // Members are appended to the object's underlying container directly. A repeated key is kept
    // twice here and merged when its object closes.
    static_cast<Json::object_t::Container&>(members).emplace_back(std::move(key_), std::move(value));
    return &members.back().second;
  }

  bool open(Json container) {
    // Refusing the container sets too_deep_ and stops the parse. Everything read before it stays
    // placed in root_.
    if (open_.size() == kReadLevels) {
      too_deep_ = true;
      return false;
    }
    open_.push_back(place(std::move(container)));
    return true;
  }

  bool close() {
    Json* done = open_.back();
    open_.pop_back();
    // Duplicates are merged as each object closes, so its parent holds only final members.
    if (done->is_object()) keep_last_of_repeated_keys(done->get_ref<Json::object_t&>());
    return true;
  }

  // A key given twice keeps its first place and its last value, as nlohmann's reader does; the
  // page's writer never repeats one.
  static void keep_last_of_repeated_keys(Json::object_t& members) {
    // A first pass only finds whether any key repeats; the object is rebuilt only then. Example:
    // a=1, b=2, a=3 becomes a=3, b=2.
    if (members.size() < 2) return;
    std::unordered_set<std::string_view> seen;
    bool repeated = false;
    for (const auto& member : members) repeated = repeated || !seen.insert(member.first).second;
    if (!repeated) return;
    Json::object_t kept;
    auto& kept_members = static_cast<Json::object_t::Container&>(kept);
    std::unordered_map<std::string, size_t> place_of;
    for (auto& [name, value] : members) {
      // place_of records each name's index in kept, so a later copy only overwrites the value at
      // that index.
      const auto [at, first] = place_of.emplace(name, kept_members.size());
      if (first)
        kept_members.emplace_back(name, std::move(value));
      else
        kept_members[at->second].second = std::move(value);
    }
    members = std::move(kept);
  }

  Json root_;
  std::vector<Json*> open_;  // the containers being read, outermost first
  bool too_deep_ = false;
  string_t key_;
};

}  // namespace

std::string refusal_text(MessageExcess excess) {
  switch (excess) {
    case MessageExcess::Size:
      // Shifting right by 20 turns bytes into MiB: 16 << 20 gives back 16.
      return "The page sent a message larger than " + std::to_string(kMaxMessageBytes >> 20) + " MiB; it was refused.";
    case MessageExcess::Width:
      return "The page sent a message with more than " + std::to_string(kMaxMessageWidth) +
             " members in one object or array; it was refused.";
    case MessageExcess::Members:
      return "The page sent a message of more than " + std::to_string(kMaxMessageMembers) +
             " members in all; it was refused.";
  }
  return {};
}

qc_engine::Result<Json> read_page_message(std::string_view text) {
  const TextScan scan = scan_text(text);
  if (scan.excess) return qc_engine::fail(refusal_text(*scan.excess));
  // Only the scanned prefix is converted and parsed. After a depth stop it ends mid-value.
  std::string repaired = qc_engine::lossy_utf8(text.substr(0, scan.read_up_to));
  replace_lone_surrogates(repaired);
  MessageBuilder builder;
  // A parse stopped for depth still returns its partial value. That value nests one level past the
  // limit, so handle refuses it for its depth and can name the deep argument.
  if (!Json::sax_parse(repaired, &builder) && !builder.too_deep())
    return qc_engine::fail("The page sent a message that could not be read as JSON.");
  return builder.take();
}

bool nested_deeper_than(const Json& value, size_t max_depth) {
  // Uses an explicit stack of value and depth pairs, where a container at depth d takes d+1
  // levels. Example: [[1]] has two levels, so max_depth 1 gives true and 2 gives false.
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
  // The pointer refers into value, so it is good only while value is unchanged.
  return it != value.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

std::optional<std::string> automation_menu_id(const Json& message) {
  const std::string* kind = text_field(message, "kind");
  if (!kind || *kind != "automationMenu") return std::nullopt;
  const std::string* id = text_field(message, "id");
  // A missing or non-text id gives an empty string, which still differs from none.
  return id ? *id : std::string();
}

}  // namespace moravel_qc
