/*
 * Decoders that turn one page argument's Json value into a typed value or a Problem text, plus the
 * error sentence built from such a problem. A null pointer means the page sent no such key, and
 * each decoder decides whether that is allowed.
 */
#include "commands/arguments.hpp"

namespace moravel_qc {

using qc_engine::Json;
using qc_engine::scan::ScanMethod;

std::string argument_error(std::string_view command, std::string_view key, std::string_view problem) {
  return "invalid argument `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(problem);
}

Decoding<std::optional<std::string>> optional_path(const Json* value, ShellServices&) {
  // A missing key and an explicit null both mean no dropped path, not an error.
  if (!value || value->is_null()) return std::optional<std::string>{};
  if (!value->is_string()) return Problem{"expected a path text"};
  return std::optional<std::string>(value->get<std::string>());
}

Decoding<std::string> text(const Json* value, ShellServices&) {
  if (!value || !value->is_string()) return Problem{value ? "expected a text" : "missing value"};
  return value->get<std::string>();
}

std::vector<std::string> scan_method_words() {
  std::vector<std::string> words;
  for (const auto method : {ScanMethod::Automatic, ScanMethod::BuiltIn, ScanMethod::Compatibility})
    words.push_back(qc_engine::scan::to_json(method).get<std::string>());
  return words;
}

Decoding<ScanMethod> scan_method(const Json* value, ShellServices&) {
  if (!value) return Problem{"missing value"};
  if (const auto parsed = qc_engine::scan::parse_scan_method(*value)) return *parsed;
  std::string expected;
  // Quotes each word and separates them with commas, so three words x, y, z give "x", "y", "z".
  for (const auto& word : scan_method_words()) expected += (expected.empty() ? "\"" : ", \"") + word + "\"";
  return Problem{"expected one of " + expected + ", got " + qc_engine::to_json_text(*value)};
}

Decoding<std::shared_ptr<ProgressChannel>> progress_channel(const Json* value, ShellServices& shell) {
  const auto id = value ? decode_channel_id(*value) : std::nullopt;
  if (!id) return Problem{value ? "expected a progress channel" : "missing value"};
  // Every successful decode yields a non-null channel; start closes it after the command's body
  // returns and before the reply.
  return std::make_shared<ProgressChannel>(shell, *id);
}

}  // namespace moravel_qc
