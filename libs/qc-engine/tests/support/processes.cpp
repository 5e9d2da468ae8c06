#include "support/processes.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace qc_test {

std::vector<ProcessEntry> processes() {
  std::vector<ProcessEntry> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    if (!std::getline(stat, text)) continue;
    const auto close = text.rfind(')');  // the command name may hold spaces and parentheses
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 1));
    ProcessEntry process;
    fields >> process.state >> process.parent >> process.group;
    out.push_back(process);
  }
  return out;
}

}  // namespace qc_test
