#pragma once
// Small movies made by the ffmpeg program at test time, cached in the build folder.
#include <string>
#include <vector>

namespace qc_test {

// Runs `ffmpeg -y <args> <out>` once per distinct argument list and returns the cached path.
// `name` is the file name (its extension picks the container); a failure fails the test.
std::string ffmpeg_fixture(const std::string& name, const std::vector<std::string>& args);

// A fresh empty folder under the build folder, for files a test writes.
std::string scratch_dir(const std::string& name);

// The names in a folder, sorted.
std::vector<std::string> names_in(const std::string& folder);

// Runs a program (no shell) and returns its standard output; exit status in *status.
std::string run_capture(const std::vector<std::string>& argv, int* status = nullptr);

}  // namespace qc_test
