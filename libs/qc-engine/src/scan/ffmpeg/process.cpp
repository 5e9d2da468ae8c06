#include "scan/ffmpeg/process.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

extern char** environ;

namespace qc_engine::scan::ffmpeg {

std::string system_error_text(int error_number) { return std::strerror(error_number); }

std::string movie_input(const std::string& path) {
  std::error_code error;
  const auto absolute = std::filesystem::absolute(path, error);
  return "file:" + (error ? path : absolute.string());
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

ExitStatus ExitStatus::from_wait_status(int status) {
  ExitStatus out;
  if (WIFEXITED(status)) {
    out.exited = true;
    out.code = WEXITSTATUS(status);
  } else {
    out.exited = false;
    out.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    out.core_dumped = WIFSIGNALED(status) && WCOREDUMP(status);
  }
  return out;
}

std::string describe(const ExitStatus& status) {
  if (status.exited) return "exit status: " + std::to_string(status.code);
  std::string text = "signal: " + std::to_string(status.signal);
  if (const char* name = sigabbrev_np(status.signal)) text += std::string(" (SIG") + name + ")";
  if (status.core_dumped) text += " (core dumped)";
  return text;
}

namespace {

// A bigger pipe lets FFmpeg run ahead by a few frames instead of one 64 KiB slice.
constexpr int OUTPUT_PIPE_BYTES = 1 << 20;

// What the child needs, all made before it starts: until exec the child may only make
// async-signal-safe calls (no allocation, no locks), and it writes to no memory but its stack.
struct ExecPlan {
  const char* path;
  char* const* argv;
  int null_input;
  int output;
  int errors;
  int report;  // close-on-exec; carries errno back when exec fails
  pid_t parent;
  int max_fd;
};

// Not instrumented: the sanitizer's bookkeeping does not know this stack.
[[noreturn]] __attribute__((no_sanitize("address"))) void run_child(const ExecPlan& plan) {
  // Our signal dispositions and mask (an ignored SIGPIPE, handlers, a blocked SIGINT) stay here.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) (void)::sigaction(signal, &default_action, nullptr);
  // A group of its own, so a kill also reaches anything FFmpeg starts.
  (void)::setpgid(0, 0);
  // FFmpeg must not outlive us, also when we are killed; a parent that died before this line
  // would go unnoticed, so check it after.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != plan.parent) ::_exit(127);
  if (::dup2(plan.null_input, 0) < 0 || ::dup2(plan.output, 1) < 0 || ::dup2(plan.errors, 2) < 0) {
    const int error = errno;
    (void)!::write(plan.report, &error, sizeof error);
    ::_exit(127);
  }
  // Descriptors opened elsewhere without O_CLOEXEC must not leak into FFmpeg either.
  if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd < plan.max_fd; ++fd) (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  sigset_t none;
  sigemptyset(&none);
  (void)::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(plan.path, plan.argv, environ);
  const int error = errno;
  (void)!::write(plan.report, &error, sizeof error);
  ::_exit(127);
}

constexpr size_t kChildStackBytes = 64 * 1024;

__attribute__((no_sanitize("address"))) int start_child(void* plan) { run_child(*static_cast<const ExecPlan*>(plan)); }

}  // namespace

Result<Child> Child::spawn(const std::string& executable, const std::vector<std::string>& arguments) {
  int out_pipe[2];
  int err_pipe[2];
  int report_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return fail(system_error_text(errno));
  UniqueFd out_read(out_pipe[0]), out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return fail(system_error_text(errno));
  UniqueFd err_read(err_pipe[0]), err_write(err_pipe[1]);
  if (::pipe2(report_pipe, O_CLOEXEC) != 0) return fail(system_error_text(errno));
  UniqueFd report_read(report_pipe[0]), report_write(report_pipe[1]);
  UniqueFd null_input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!null_input.valid()) return fail(system_error_text(errno));
  (void)::fcntl(out_read.get(), F_SETPIPE_SZ, OUTPUT_PIPE_BYTES);
  // With a standard descriptor of ours closed, a pipe could be numbered 0 to 2 and be
  // overwritten by the child's own dup2 calls.
  for (UniqueFd* fd : {&null_input, &out_write, &err_write}) {
    if (fd->get() > 2) continue;
    UniqueFd moved(::fcntl(fd->get(), F_DUPFD_CLOEXEC, 3));
    if (!moved.valid()) return fail(system_error_text(errno));
    *fd = std::move(moved);
  }

  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(executable.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  struct rlimit files {};
  const int max_fd = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 65536 ? int(files.rlim_cur) : 65536;
  const ExecPlan plan{executable.c_str(), argv.data(),        null_input.get(), out_write.get(),
                      err_write.get(),    report_write.get(), ::getpid(),       max_fd};

  // The child shares our memory until exec, as with vfork. A fork of the window's process (large,
  // dozens of threads) write-protected all its pages, and the first write to each afterwards cost
  // a fault and a flush on every processor running our threads: a scan in the window ran 4-6 %
  // slower than the same scan from the command line. The child runs on a stack of its own and
  // writes nothing of ours; this thread waits until it execs.
  void* stack =
      ::mmap(nullptr, kChildStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return fail(system_error_text(errno));
  // No handler of ours may run in the child before exec.
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = ::clone(start_child, static_cast<char*>(stack) + kChildStackBytes, CLONE_VM | CLONE_VFORK | SIGCHLD,
                            const_cast<ExecPlan*>(&plan));
  const int start_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ::munmap(stack, kChildStackBytes);
  if (pid < 0) return fail(system_error_text(start_error));
  (void)::setpgid(pid, pid);  // also here: a kill right after spawn must reach the group

  Child child;
  child.pid_ = pid;
  report_write.reset();
  int exec_error = 0;
  ssize_t n;
  do {
    n = ::read(report_read.get(), &exec_error, sizeof exec_error);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof exec_error)) {
    (void)child.wait();
    return fail(system_error_text(exec_error));
  }
  child.stdout_ = std::move(out_read);
  child.stderr_ = std::move(err_read);
  return child;
}

Child::Child(Child&& other) noexcept
    : pid_(other.pid_),
      reaped_(other.reaped_),
      status_(other.status_),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {
  other.pid_ = -1;
  other.reaped_ = true;
}

Child::~Child() {
  if (pid_ > 0 && !reaped_) {
    kill();
    (void)wait();
  }
}

void Child::kill() {
  if (pid_ <= 0 || reaped_) return;
  (void)::kill(-pid_, SIGKILL);
  (void)::kill(pid_, SIGKILL);  // in case the group could not be set up
}

Result<ExitStatus> Child::wait() {
  if (reaped_) return *status_;
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid_, &status, 0);
    if (r == pid_) break;
    if (r < 0 && errno == EINTR) continue;
    return fail(system_error_text(r < 0 ? errno : ECHILD));
  }
  reaped_ = true;
  status_ = ExitStatus::from_wait_status(status);
  return *status_;
}

Result<std::optional<ExitStatus>> Child::try_wait() {
  if (reaped_) return std::optional<ExitStatus>(*status_);
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == 0) return std::optional<ExitStatus>();
    if (r == pid_) break;
    if (r < 0 && errno == EINTR) continue;
    return fail(system_error_text(r < 0 ? errno : ECHILD));
  }
  reaped_ = true;
  status_ = ExitStatus::from_wait_status(status);
  return std::optional<ExitStatus>(*status_);
}

Status Child::wait_until_ended() {
  if (reaped_) return success();
  siginfo_t info;
  for (;;) {
    std::memset(&info, 0, sizeof info);
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) == 0) return success();
    if (errno != EINTR) return fail(system_error_text(errno));
  }
}

bool LineReader::next(std::string& line) {
  std::string raw;
  if (!next_bytes(raw)) {
    line.clear();
    return false;
  }
  line = lossy_utf8(raw);
  return true;
}

bool LineReader::next_bytes(std::string& raw) {
  raw.clear();
  for (;;) {
    const char* begin = buffer_.data() + start_;
    const char* end = buffer_.data() + end_;
    const char* newline = std::find(begin, end, '\n');
    if (newline != end) {
      raw.append(begin, newline);
      start_ += static_cast<size_t>(newline - begin) + 1;
      break;
    }
    raw.append(begin, end);
    start_ = end_ = 0;
    if (done_) {
      if (raw.empty()) return false;
      break;  // a last line without a line end
    }
    ssize_t n;
    do {
      n = ::read(fd_, buffer_.data(), buffer_.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      error_ = errno;
      done_ = true;
      raw.clear();
      return false;  // a partial line before a read error is dropped
    }
    if (n == 0) done_ = true;
    end_ = static_cast<size_t>(n);
  }
  if (!raw.empty() && raw.back() == '\r') raw.pop_back();
  return true;
}

Result<bool> OutputReader::has_data() {
  if (start_ < end_) return true;
  start_ = end_ = 0;
  ssize_t n;
  do {
    n = ::read(fd_, buffer_.data(), buffer_.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return fail(system_error_text(errno));
  end_ = static_cast<size_t>(n);
  return n > 0;
}

Status OutputReader::read_exact(uint8_t* target, size_t size) {
  const size_t buffered = std::min(size, end_ - start_);
  std::memcpy(target, buffer_.data() + start_, buffered);
  start_ += buffered;
  size_t done = buffered;
  while (done < size) {
    const size_t want = size - done;
    if (want < buffer_.size()) {
      // Small remainders go through the buffer so reads stay large.
      Result<bool> more = has_data();
      if (!more) return more.failure();
      if (!*more) return fail("unexpected end of file");
      const size_t take = std::min(want, end_ - start_);
      std::memcpy(target + done, buffer_.data() + start_, take);
      start_ += take;
      done += take;
      continue;
    }
    ssize_t n = ::read(fd_, target + done, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(system_error_text(errno));
    if (n == 0) return fail("unexpected end of file");
    done += static_cast<size_t>(n);
  }
  return success();
}

void DiagnosticTail::add(const std::string& line) {
  const bool blank = std::all_of(line.begin(), line.end(), [](unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  });
  if (blank) return;
  if (lines_.size() == LIMIT) lines_.pop_front();
  lines_.push_back(line);
}

std::string DiagnosticTail::joined() const {
  std::string out;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (i) out += '\n';
    out += lines_[i];
  }
  return out;
}

bool is_filter_report(std::string_view line) {
  return line.find("Parsed_showinfo_") != std::string_view::npos ||
         line.find("Parsed_ashowinfo_") != std::string_view::npos;
}

std::string stop_details(const std::string& tail) {
  const auto holds = [&tail](std::initializer_list<std::string_view> texts) {
    return std::any_of(texts.begin(), texts.end(),
                       [&tail](std::string_view text) { return tail.find(text) != std::string::npos; });
  };
  std::string cause;
  if (tail.empty()) {
    cause = "FFmpeg gave no cause.";
  } else if (holds({"No space left on device", "Disk quota exceeded"})) {
    cause = "The disk is full, so FFmpeg could not write its output.";
  } else if (holds({"Read-only file system"})) {
    cause = "FFmpeg could not write its output: the disk is read-only.";
  } else if (holds({"Permission denied"})) {
    cause = "FFmpeg was refused access to a file it needed.";
  } else if (holds({"corrupt decoded frame"})) {
    cause = "A frame of the movie is damaged: FFmpeg could decode it only with errors.";
  } else if (holds({"Decoder (codec", "Unsupported codec", "patch welcome", "patches welcome",
                    "Function not implemented"})) {
    cause = "FFmpeg cannot decode this movie’s format.";
  } else if (holds({"Invalid data found when processing input", "Error while decoding", "error while decoding",
                    "corrupt input packet", "Packet corrupt", "Invalid NAL unit size", "invalid frame header",
                    "error decoding picture header", "decode_slice_header error", "non-existing PPS",
                    // FFmpeg's own wording: a movie's name may hold "damaged" too.
                    "tex damaged", ": partial file"})) {
    cause = "Part of the movie is damaged or not valid for its codec, so FFmpeg could not decode it.";
  } else if (holds({"Cannot determine format of input stream"})) {
    cause = "FFmpeg decoded no picture from the movie.";
  }
  if (cause.empty()) return tail;
  return tail.empty() ? cause : cause + "\n" + tail;
}

Status run_scan_child(Child& child, const std::atomic<bool>& cancel,
                      const std::function<bool(const std::string&)>& on_line,
                      const std::function<void()>& on_reader_end, const std::function<Status(OutputReader&)>& loop) {
  UniqueFd output_fd = child.take_stdout();
  UniqueFd error_fd = child.take_stderr();
  OutputReader output(output_fd.get());
  std::mutex process_lock;

  // Diagnostics reader.
  std::string tail_text;
  bool reader_crashed = false;
  std::thread reader([&] {
    try {
      DiagnosticTail tail;
      LineReader lines(error_fd.get());
      std::string line;
      while (lines.next(line)) {
        if (!on_line(line)) tail.add(line);
      }
      tail_text = tail.joined();
    } catch (...) {
      reader_crashed = true;
    }
    error_fd.reset();
    on_reader_end();
  });

  // Cancel watcher.
  std::mutex stop_mutex;
  std::condition_variable stop_signal;
  bool stop = false;
  std::thread watcher([&] {
    std::unique_lock stop_lock(stop_mutex);
    for (;;) {
      if (stop_signal.wait_for(stop_lock, std::chrono::milliseconds(CANCEL_POLL_MS), [&] { return stop; })) return;
      if (cancel.load()) {
        std::lock_guard lock(process_lock);
        child.kill();
        return;
      }
    }
  });

  Status looped = loop(output);

  // Ending. The wait itself runs outside the lock so that the watcher can still kill a child
  // that lingers after closing its output; the child is reaped only under the lock.
  {
    std::lock_guard lock(process_lock);
    if (!looped || cancel.load()) child.kill();
  }
  // Nothing more is read from standard output: a child still writing gets EPIPE instead of
  // waiting on us forever.
  output_fd.reset();
  Status ended = child.wait_until_ended();
  Result<ExitStatus> waited = fail("");
  {
    std::lock_guard lock(process_lock);
    waited = ended ? child.wait() : Result<ExitStatus>(ended.failure());
    if (!waited) {
      child.kill();
    }
  }
  // Never under the process lock: the watcher holds the stop mutex while it takes that lock.
  {
    std::lock_guard stop_lock(stop_mutex);
    stop = true;
  }
  stop_signal.notify_all();
  reader.join();
  watcher.join();

  if (reader_crashed) return fail("Reading FFmpeg diagnostics stopped unexpectedly.");
  if (cancel.load()) return success();
  if (!looped) return looped;
  if (!waited) return fail("Waiting for FFmpeg: " + waited.error());
  if (!waited->success()) return fail("FFmpeg stopped (" + describe(*waited) + ").\n" + stop_details(tail_text));
  return success();
}

}  // namespace qc_engine::scan::ffmpeg
