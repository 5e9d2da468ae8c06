// qc-engine: the engine's command-line driver.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "commands.hpp"

namespace {

struct Entry {
  std::string_view name;
  qc_driver::Command run;
  std::string_view usage;
};

// Dispatch and the usage listing both read this table, so a command added here appears in both.
constexpr Entry kCommands[] = {
    {"inspect", qc_driver::inspect_command, "inspect [--stills] MOVIE"},
    {"scan", qc_driver::scan_command, "scan [--method automatic|builtIn|compatibility] MOVIE"},
    {"playback-copy", qc_driver::playback_copy_command, "playback-copy MOVIE OUT.mp4"},
};

int usage() {
  std::fputs("usage:\n", stderr);
  for (const auto& c : kCommands) std::fprintf(stderr, "  qc-engine %.*s\n", int(c.usage.size()), c.usage.data());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string_view name = argv[1];
  for (const auto& c : kCommands) {
    // Only the arguments after the command name are passed on. An unknown name, or no name at all,
    // prints usage and exits with 2.
    if (c.name == name) return c.run(std::vector<std::string>(argv + 2, argv + argc));
  }
  return usage();
}
