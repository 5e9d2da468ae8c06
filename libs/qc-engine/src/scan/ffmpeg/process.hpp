#pragma once
// FFmpeg as a child process: spawning, reading its pipes, and the run machinery every scan
// through FFmpeg shares (diagnostics reader, cancel watcher, the process lock, the ending).
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qc_engine/result.hpp"
#include "qc_engine/text.hpp"

namespace qc_engine::scan::ffmpeg {

// The C library's message for an error number.
std::string system_error_text(int error_number);

using qc_engine::lossy_utf8;

// The movie as FFmpeg's input argument: "file:" and the absolute path, so that a name with a
// colon is never read as another protocol.
std::string movie_input(const std::string& path);

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset();

 private:
  int fd_ = -1;
};

struct ExitStatus {
  bool exited = true;  // false: ended by a signal
  int code = 0;
  int signal = 0;
  bool core_dumped = false;

  bool success() const { return exited && code == 0; }
  static ExitStatus from_wait_status(int status);
};

// "exit status: 1", or "signal: 9 (SIGKILL)" with " (core dumped)" when the system says so.
std::string describe(const ExitStatus& status);

// One child with standard input from /dev/null and its standard output and error piped back.
// It runs in a process group of its own, so a kill also reaches anything it started, and it is
// killed when the thread that spawned it ends (with our process, however that ends): spawn and
// wait on one thread. Every descriptor of ours other than the three standard ones is closed in
// the child.
class Child {
 public:
  // `arguments` excludes the program name. The error text is the system's message alone.
  static Result<Child> spawn(const std::string& executable, const std::vector<std::string>& arguments);

  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  Child(const Child&) = delete;
  ~Child();  // kills and reaps a child nobody waited for

  pid_t pid() const { return pid_; }
  UniqueFd take_stdout() { return std::move(stdout_); }
  UniqueFd take_stderr() { return std::move(stderr_); }

  // SIGKILL to the child's group; a no-op once the child was reaped, so a reused id is never hit.
  void kill();
  // Blocks until the child has ended and reaps it; the error text is the system's message.
  Result<ExitStatus> wait();
  // Reaps the child when it has ended; nothing while it runs.
  Result<std::optional<ExitStatus>> try_wait();
  // Blocks until the child has ended without reaping it: its id stays valid for kill().
  Status wait_until_ended();
  bool reaped() const { return reaped_; }

 private:
  Child() = default;
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::optional<ExitStatus> status_;
  UniqueFd stdout_;
  UniqueFd stderr_;
};

// Reads a pipe line by line through an 8 KiB buffer. Line ends ("\n", "\r\n") are removed and
// the bytes are decoded lossily, so a line that is not UTF-8 never stops the reading.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // False at the end of the stream or on a read error (then error() holds the errno).
  bool next(std::string& line);
  // The same, with the line's bytes as they came (for readers that must see invalid UTF-8).
  bool next_bytes(std::string& line);
  int error() const { return error_; }

 private:
  int fd_;
  int error_ = 0;
  bool done_ = false;
  std::vector<char> buffer_ = std::vector<char>(8192);
  size_t start_ = 0;
  size_t end_ = 0;
};

// Standard output of a run, read through an 8 KiB buffer; large reads bypass the buffer.
class OutputReader {
 public:
  explicit OutputReader(int fd) : fd_(fd) {}
  // True when unread bytes are there (filling the buffer if needed), false at the end of the
  // stream; the error text is the system's message.
  Result<bool> has_data();
  // Exactly `size` bytes; "unexpected end of file" when the stream ends first.
  Status read_exact(uint8_t* target, size_t size);

 private:
  int fd_;
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(8192);
  size_t start_ = 0;
  size_t end_ = 0;
};

// The last five non-blank diagnostic lines of a run, oldest first.
class DiagnosticTail {
 public:
  static constexpr size_t LIMIT = 5;
  void add(const std::string& line);  // blank lines (after trimming) are ignored; kept untrimmed
  std::string joined() const;         // joined with "\n"

 private:
  std::deque<std::string> lines_;
};

// The lines FFmpeg's showinfo and ashowinfo filters write for the engine (frame and packet
// lines, their side-data and colour lines, the configuration line). They say nothing about a
// failure and would push the real cause out of the diagnostic tail.
bool is_filter_report(std::string_view line);

// What the user reads after "FFmpeg stopped (…)." or a failed playback copy: one sentence
// naming the cause when the tail shows one (a full or read-only disk, a refused file, a damaged
// frame, damaged data, an unsupported format, no picture at all) or holds nothing, followed by
// the tail itself.
std::string stop_details(const std::string& tail);

// Unbounded ordered channel between two threads; receive() waits until an item comes or the
// sending side is closed and everything was taken.
template <class T>
class Channel {
 public:
  void send(T item) {
    {
      std::lock_guard lock(mutex_);
      items_.push_back(std::move(item));
    }
    ready_.notify_one();
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }
  std::optional<T> receive() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !items_.empty() || closed_; });
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> items_;
  bool closed_ = false;
};

// The untyped core of a scan run, after the child was spawned:
// - `on_line` runs on the diagnostics thread for each standard-error line and returns true when
//   it took the line as information (otherwise the line goes to the diagnostic tail);
// - `on_reader_end` runs on that thread when it stops reading, whatever the reason;
// - `loop` runs on the calling thread with standard output.
// Cancel watcher, process lock, kill, wait and the result rules are handled here.
Status run_scan_child(Child& child, const std::atomic<bool>& cancel,
                      const std::function<bool(const std::string&)>& on_line,
                      const std::function<void()>& on_reader_end, const std::function<Status(OutputReader&)>& loop);

// How often the cancel watcher looks at the cancel flag.
inline constexpr int CANCEL_POLL_MS = 40;

// A scan run over items parsed from standard error (frame timings, audio packets):
// `classify` (diagnostics thread) returns an item or an error text for an information line and
// nothing for a diagnostic line; `consume` (calling thread) reads the item's bytes from standard
// output and hands them on.
template <class Item>
Status scan_output(Child& child, const std::atomic<bool>& cancel,
                   std::function<std::optional<Result<Item>>(const std::string&)> classify,
                   const std::function<Status(Item&, OutputReader&)>& consume) {
  Channel<Result<Item>> items;
  auto on_line = [&](const std::string& line) {
    std::optional<Result<Item>> item = classify(line);
    if (!item) return is_filter_report(line);
    items.send(std::move(*item));
    return true;
  };
  auto on_reader_end = [&] { items.close(); };
  auto loop = [&](OutputReader& output) -> Status {
    while (!cancel.load()) {
      Result<bool> more = output.has_data();
      if (!more) return fail("Reading FFmpeg output: " + more.error());
      if (!*more) return success();
      std::optional<Result<Item>> item = items.receive();
      if (!item) return fail("FFmpeg stopped sending timestamps.");
      if (!*item) return item->failure();
      if (Status consumed = consume(item->value(), output); !consumed) return consumed;
    }
    return success();
  };
  return run_scan_child(child, cancel, on_line, on_reader_end, loop);
}

}  // namespace qc_engine::scan::ffmpeg
