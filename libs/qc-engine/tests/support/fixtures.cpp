/*
 * Runs external programs for tests: a private helper spawns one with input and error output tied
 * to /dev/null and optionally captures its standard output. ffmpeg fixtures are cached under a
 * hash of their arguments and published by rename, so parallel test processes see either no file
 * or a whole one.
 */
#include "support/fixtures.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>

extern char** environ;

namespace qc_test {
namespace fs = std::filesystem;

namespace {

// Returns the exit code, 128 plus the signal for a killed child, or -1 if the pipe or spawn fails;
// with `out` null the child's standard output is inherited, not captured.
int run(const std::vector<std::string>& argv, std::string* out) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int pipefd[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (out) {
    if (pipe(pipefd) != 0) return -1;
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipefd[0]);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Without closing the parent's write end, read below would never reach end of file.
  if (out) close(pipefd[1]);
  if (rc != 0) {
    if (out) close(pipefd[0]);
    return -1;
  }
  if (out) {
    // Reading everything before waitpid keeps a child with more output than the pipe holds from
    // blocking forever.
    std::array<char, 65536> buf;
    ssize_t n;
    while ((n = read(pipefd[0], buf.data(), buf.size())) > 0) out->append(buf.data(), size_t(n));
    close(pipefd[0]);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

std::string ffmpeg_fixture(const std::string& name, const std::vector<std::string>& args) {
  std::string key;
  // The separator keeps argument boundaries in the key, so {"ab","c"} and {"a","bc"} differ;
  // `name` is not hashed, so the same arguments under other names share a folder.
  for (const auto& a : args) key += a + '\x1f';
  const auto digest = std::hash<std::string>{}(key);
  const fs::path dir = fs::path(QC_FIXTURE_CACHE) / (std::to_string(digest));
  const fs::path target = dir / name;
  if (fs::exists(target)) return target.string();
  fs::create_directories(dir);
  // Test processes run in parallel: write under a private name, publish by rename.
  const fs::path partial = dir / (std::to_string(getpid()) + ".partial." + name);
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(partial.string());
  const int status = run(argv, nullptr);
  if (status != 0) {
    // Non-fatal: the test goes on and still gets the target path, where no file exists.
    ADD_FAILURE() << "ffmpeg could not make fixture " << name << " (status " << status << ")";
    fs::remove(partial);
    return target.string();
  }
  fs::rename(partial, target);
  return target.string();
}

std::string scratch_dir(const std::string& name) {
  // The process id keeps parallel runs apart; removing first empties a folder left by an earlier
  // process with the same id.
  const fs::path dir = fs::path(QC_FIXTURE_CACHE) / "scratch" / (name + "." + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir.string();
}

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string run_capture(const std::vector<std::string>& argv, int* status) {
  std::string out;
  const int rc = run(argv, &out);
  if (status) *status = rc;
  return out;
}

}  // namespace qc_test
