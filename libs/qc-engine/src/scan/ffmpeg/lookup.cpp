/*
 * Finds the FFmpeg program to run. It checks each absolute PATH entry in order, then a fixed list
 * of platform folders, and takes the first regular file named ffmpeg that has any execute bit. The
 * fixed list is process-wide and guarded by a mutex, so it can be read and replaced from any
 * thread. from_environment copies it together with PATH at the moment of the call.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <mutex>
#include <utility>

#include "qc_engine/scan/ffmpeg.hpp"

namespace qc_engine::scan {
namespace ffmpeg {

namespace {

std::string joined(const std::string& folder) {
  // Avoids a doubled slash when the folder already ends in one.
  if (!folder.empty() && folder.back() == '/') return folder + "ffmpeg";
  return folder + "/ffmpeg";
}

bool is_executable_file(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return false;
  // Any of the user, group or other execute bits counts, whether or not this process may run the
  // file. stat follows symbolic links.
  return S_ISREG(info.st_mode) && (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

// Guards folders for platform_folders and set_platform_folders.
std::mutex folders_lock;
// Where this platform installs programs: a local build first, then the distribution's.
std::vector<std::string> folders = {"/usr/local/bin", "/usr/bin"};

}  // namespace

std::vector<std::string> platform_folders() {
  const std::lock_guard lock(folders_lock);
  return folders;
}

void set_platform_folders(std::vector<std::string> replaced) {
  const std::lock_guard lock(folders_lock);
  folders = std::move(replaced);
}

SearchPath SearchPath::from_environment() {
  SearchPath search;
  if (const char* path = std::getenv("PATH")) search.path_variable = path;
  search.fixed_folders = platform_folders();
  return search;
}

std::optional<std::string> executable(const SearchPath& search) {
  if (search.path_variable) {
    const std::string& path = *search.path_variable;
    size_t begin = 0;
    for (;;) {
      const size_t end = path.find(':', begin);
      // The last entry runs to the end of the string. An empty entry, from "::" or a trailing ':',
      // is skipped by the test below.
      const std::string entry = path.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
      // A relative entry would make the choice depend on the working folder.
      if (!entry.empty() && entry.front() == '/') {
        std::string candidate = joined(entry);
        if (is_executable_file(candidate)) return candidate;
      }
      if (end == std::string::npos) break;
      begin = end + 1;
    }
  }
  for (const auto& folder : search.fixed_folders) {
    std::string candidate = joined(folder);
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> executable() { return executable(SearchPath::from_environment()); }

}  // namespace ffmpeg

bool ffmpeg_available() { return ffmpeg::executable().has_value(); }

}  // namespace qc_engine::scan
