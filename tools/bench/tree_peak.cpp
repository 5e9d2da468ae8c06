// tree-peak COMMAND...: runs the command with its standard output thrown away and prints
// "wall-seconds peak-MiB exit-status". The peak is the largest resident memory the command
// and every process it started held together, sampled every 10 ms, and never less than what
// the kernel reports for the largest single process of the tree.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>
#include <vector>

namespace {

// Resident bytes of `root` and its descendants, from /proc.
long long tree_resident_bytes(pid_t root) {
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, long long> resident;
  const long page = sysconf(_SC_PAGESIZE);
  DIR* proc = opendir("/proc");
  if (!proc) return 0;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || pid <= 0) continue;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    FILE* stat = std::fopen(path, "r");
    if (!stat) continue;
    char text[1024] = {};
    const size_t n = std::fread(text, 1, sizeof text - 1, stat);
    std::fclose(stat);
    text[n] = '\0';
    // The command name may hold spaces and parentheses: the fields follow the last ')'.
    const char* after = nullptr;
    for (const char* p = text; *p; ++p) {
      if (*p == ')') after = p;
    }
    int ppid = 0;
    if (!after || std::sscanf(after + 1, " %*c %d", &ppid) != 1) continue;
    parent[pid_t(pid)] = ppid;
    std::snprintf(path, sizeof path, "/proc/%ld/statm", pid);
    if (FILE* statm = std::fopen(path, "r")) {
      long size = 0, pages = 0;
      if (std::fscanf(statm, "%ld %ld", &size, &pages) == 2) resident[pid_t(pid)] = pages * page;
      std::fclose(statm);
    }
  }
  closedir(proc);
  long long total = 0;
  for (const auto& [pid, bytes] : resident) {
    for (pid_t p = pid; p > 1;) {
      if (p == root) {
        total += bytes;
        break;
      }
      const auto up = parent.find(p);
      if (up == parent.end()) break;
      p = up->second;
    }
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: tree-peak COMMAND [ARGUMENT...]\n", stderr);
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child < 0) return 2;
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDOUT_FILENO);
    execvp(argv[1], argv + 1);
    _exit(127);
  }
  long long peak = 0;
  int status = 0;
  rusage usage{};
  for (;;) {
    const pid_t done = wait4(child, &status, WNOHANG, &usage);
    if (done == child) break;
    if (done < 0) return 2;
    peak = std::max(peak, tree_resident_bytes(child));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  peak = std::max(peak, static_cast<long long>(usage.ru_maxrss) * 1024);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::printf("%.3f %.1f %d\n", seconds, double(peak) / (1024.0 * 1024.0), code);
  return 0;
}
