/*
 * Reads the automation answers from environment variables. When a log path was given, each call to
 * log appends one JSON object per line to that file.
 */
#include "automation.hpp"

#include <cstdlib>
#include <fstream>
#include <mutex>

#include "qc_engine/json.hpp"

namespace moravel_qc {

namespace {

std::optional<std::string> answer(const char* name) {
  const char* value = std::getenv(name);
  // An empty variable counts as unset. It then answers Cancel, or for the log path turns logging
  // off.
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

}  // namespace

AutomationAnswers AutomationAnswers::from_environment() {
  AutomationAnswers answers;
  answers.open_answer = answer("MORAVEL_QC_OPEN_ANSWER");
  answers.save_answer = answer("MORAVEL_QC_SAVE_ANSWER");
  answers.log_path = answer("MORAVEL_QC_AUTOMATION_LOG").value_or("");
  return answers;
}

void AutomationAnswers::log(const std::string& kind, const std::string& first_key, const std::string& first,
                            const std::string& second_key, const std::string& second) const {
  if (log_path.empty()) return;
  qc_engine::Json line{{"kind", kind}, {first_key, first}};
  if (!second_key.empty()) line[second_key] = second;
  // One function-level mutex is shared by every caller, so lines from threads logging at once
  // never interleave. The file is reopened in append mode on each call.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::ofstream(log_path, std::ios::app) << qc_engine::to_json_text(line) << '\n';
}

}  // namespace moravel_qc
