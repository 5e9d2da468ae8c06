// qc-engine inspect [--stills] MOVIE: prints the Inspection as JSON.
#include <cstdio>

#include "commands.hpp"
#include "qc_engine/json.hpp"
#include "qc_engine/prores/inspection.hpp"

namespace qc_driver {

// --stills may appear anywhere, plus exactly one path. A second path clears the first, so "a b"
// prints usage, while "--stills a" inspects a with stills.
int inspect_command(const std::vector<std::string>& args) {
  bool stills = false;
  std::string path;
  for (const auto& a : args) {
    if (a == "--stills") {
      stills = true;
    } else if (path.empty()) {
      path = a;
    } else {
      path.clear();
      break;
    }
  }
  if (path.empty()) {
    std::fputs("usage: qc-engine inspect [--stills] MOVIE\n", stderr);
    return 2;
  }
  // A failed read prints its error and exits with 1; usage errors exit with 2.
  const auto inspection = qc_engine::prores::read_inspection(path, stills);
  if (!inspection) {
    std::fprintf(stderr, "%s\n", inspection.error().c_str());
    return 1;
  }
  const std::string text = qc_engine::to_json_text(qc_engine::prores::to_json(*inspection));
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}

}  // namespace qc_driver
