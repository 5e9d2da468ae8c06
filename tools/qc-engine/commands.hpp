#pragma once
// Each subcommand of the qc-engine driver lives in its own file and registers here.
#include <string>
#include <vector>

namespace qc_driver {

// Runs a subcommand with the arguments after its name; returns the process exit status.
using Command = int (*)(const std::vector<std::string>& args);

int inspect_command(const std::vector<std::string>& args);
int scan_command(const std::vector<std::string>& args);
int playback_copy_command(const std::vector<std::string>& args);

}  // namespace qc_driver
