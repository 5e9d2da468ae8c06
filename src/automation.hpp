#pragma once
// Under --automation only: the native dialogs answer from the environment and what would be
// shown to the user (message boxes, opened addresses) is appended to a log file.
#include <optional>
#include <string>

namespace moravel_qc {

struct AutomationAnswers {
  // MORAVEL_QC_OPEN_ANSWER / MORAVEL_QC_SAVE_ANSWER: a path, or empty (or unset) for Cancel.
  std::optional<std::string> open_answer;
  std::optional<std::string> save_answer;
  std::string log_path;  // MORAVEL_QC_AUTOMATION_LOG; empty: nothing is logged

  static AutomationAnswers from_environment();
  // One JSON line: {"kind": ..., <field>: <text>, ...}.
  void log(const std::string& kind, const std::string& first_key, const std::string& first,
           const std::string& second_key = {}, const std::string& second = {}) const;
};

}  // namespace moravel_qc
