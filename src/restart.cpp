/*
 * Stores the executable path and the arguments in file-level state at start, so that
 * restart_process can later exec the same program with the same arguments.
 */
#include "restart.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace moravel_qc {

namespace {
std::string executable;
std::vector<std::string> arguments;
}  // namespace

void remember_executable(int argc, char** argv) {
  std::error_code error;
  // The path, not /proc/self/exe: an update installs a new file under the same name.
  executable = std::filesystem::read_symlink("/proc/self/exe", error).string();
  // execv does not search PATH, so a bare argv[0] fallback is taken relative to the current
  // directory.
  if (error || executable.empty()) executable = argc > 0 ? argv[0] : "moravel_qc";
  arguments.assign(argv, argv + argc);
}

const std::string& installed_executable() { return executable; }

qc_engine::Status restart_process() {
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  // When argc was 0, the executable path stands in as argv[0].
  if (argv.empty()) argv.push_back(executable.data());
  argv.push_back(nullptr);
  // exec discards the stdio buffers, so anything still buffered is flushed first.
  std::fflush(stdout);
  std::fflush(stderr);
  execv(executable.c_str(), argv.data());
  // execv returns only on failure, with errno set.
  return qc_engine::fail("Moravel QC could not restart: " + std::string(std::strerror(errno)));
}

}  // namespace moravel_qc
