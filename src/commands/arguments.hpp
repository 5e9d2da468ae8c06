#pragma once
// The long commands' arguments: their structs, and how the page's values decode into them.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commands/progress_channel.hpp"
#include "commands/shell_services.hpp"
#include "qc_engine/json.hpp"
#include "qc_engine/scan/records.hpp"

namespace moravel_qc {

struct OpenMovieArgs {
  std::optional<std::string> dropped_path;
};
struct InspectSamplesArgs {};
struct ScanMovieArgs {
  qc_engine::scan::ScanMethod method = qc_engine::scan::ScanMethod::Automatic;
  std::shared_ptr<ProgressChannel> progress;
};
struct IdentifyMovieArgs {
  std::shared_ptr<ProgressChannel> progress;
};
struct PreparePlaybackArgs {
  std::shared_ptr<ProgressChannel> progress;
};
struct SaveReviewArgs {
  std::string markdown;
};

// The shell's text for an argument that is missing or cannot be decoded.
std::string argument_error(std::string_view command, std::string_view key, std::string_view problem);

// What is wrong with one argument's value.
struct Problem {
  std::string text;
};
template <class T>
using Decoding = std::variant<T, Problem>;
// value is null when the page sent no such key.
template <class T>
using ValueDecoder = Decoding<T> (*)(const qc_engine::Json* value, ShellServices& shell);

// The kinds of value an argument holds. A channel argument is the struct member `progress`:
// the dispatcher closes it before the reply.
Decoding<std::optional<std::string>> optional_path(const qc_engine::Json* value, ShellServices&);
Decoding<std::string> text(const qc_engine::Json* value, ShellServices&);
Decoding<qc_engine::scan::ScanMethod> scan_method(const qc_engine::Json* value, ShellServices&);
Decoding<std::shared_ptr<ProgressChannel>> progress_channel(const qc_engine::Json* value, ShellServices& shell);
// The texts scan_method takes.
std::vector<std::string> scan_method_words();

// One argument of a command: its key, the member it fills, and the fixed texts the page sends
// in it (for the fuzz dictionary).
template <class Args, class T>
struct Field {
  std::string_view key;
  T Args::*member;
  ValueDecoder<T> decode;
  std::vector<std::string> words;
};

template <class Args, class T>
Field<Args, T> field(std::string_view key, T Args::*member, ValueDecoder<T> decode,
                     std::vector<std::string> words = {}) {
  return {key, member, decode, std::move(words)};
}

// An argument that is missing or cannot be decoded; the dispatcher names the command.
struct ArgumentProblem {
  std::string_view key;
  std::string problem;
};

// Absent keys and arguments that are no object read as missing.
inline const qc_engine::Json* find_argument(const qc_engine::Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  const auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

// The fields in their order; the first that does not decode is the problem.
template <class Args, class... T>
std::variant<Args, ArgumentProblem> decode_fields(const qc_engine::Json& args, ShellServices& shell,
                                                  const Field<Args, T>&... fields) {
  Args decoded{};
  std::optional<ArgumentProblem> problem;
  const auto one = [&](const auto& field) {
    if (problem) return;
    auto value = field.decode(find_argument(args, field.key), shell);
    if (auto* wrong = std::get_if<Problem>(&value))
      problem = ArgumentProblem{field.key, std::move(wrong->text)};
    else
      decoded.*field.member = std::get<0>(std::move(value));
  };
  (one(fields), ...);
  (void)one;  // a command without arguments
  if (problem) return std::move(*problem);
  return decoded;
}

}  // namespace moravel_qc
