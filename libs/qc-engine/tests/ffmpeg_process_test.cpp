/*
 * Exercises the process layer that the FFmpeg route runs on. It spawns a child under /bin/sh,
 * reads its output as lines, cleans text for display, and calls scan_output, which pairs lines the
 * child writes to standard error with payload bytes it writes to standard output. run_items drives
 * scan_output with a toy protocol whose parser and consumer callbacks collect the payloads.
 * group_alive then checks that no member of the child's process group survives. Other tests pin
 * the child's starting state, the wording of exit statuses and stop details, and how errors,
 * consumer refusals and cancellation end a run within fixed time limits.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "scan/ffmpeg/process.hpp"
#include "support/cancel_timing.hpp"
#include "support/processes.hpp"

namespace ff = qc_engine::scan::ffmpeg;
using namespace std::chrono_literals;
using qc_engine::Status;

namespace {

// Aborts instead of returning when spawn fails, since every caller needs a live Child. The failure
// text is recorded first so that the test log shows why.
ff::Child spawn_shell(const std::string& script) {
  auto child = ff::Child::spawn("/bin/sh", {"-c", script});
  if (!child) {
    ADD_FAILURE() << child.error();
    std::abort();
  }
  return std::move(child).value();
}

// Every line the child writes to its standard output, until it closes it.
std::vector<std::string> output_lines(ff::Child& child) {
  // take_stdout moves the read end out of the Child. The loop below ends when next reports the end
  // of the stream.
  ff::UniqueFd out = child.take_stdout();
  ff::LineReader reader(out.get());
  std::vector<std::string> lines;
  std::string line;
  while (reader.next(line)) lines.push_back(line);
  return lines;
}

// A live (not zombie) process of the group. Orphaned zombies wait for init, which may be slow.
bool group_alive(pid_t group) {
  // Polls up to 50 times, 10 ms apart, about half a second in all. It returns false as soon as one
  // pass finds no live member, and true only if a live member is seen on every pass, so a group
  // still being torn down gets time to go.
  for (int attempt = 0; attempt < 50; ++attempt) {
    bool alive = false;
    for (const auto& process : qc_test::processes()) {
      if (process.group == group && process.state != 'Z') alive = true;
    }
    if (!alive) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Items of a toy protocol: "item N" on standard error announces N bytes on standard output.
struct ItemRun {
  Status status = qc_engine::success();
  std::vector<std::string> payloads;
  pid_t pid = -1;
};

// Runs script under scan_output and returns the final status, every payload delivered and the
// child's pid. The parser maps a standard-error line to an item size: a line without "item " gives
// nullopt (a plain diagnostic), "item bad" gives an error, and anything else gives the number
// after "item ". For "Parsed item 3", find locates "item " at 7, stoul reads "3", and the consumer
// then reads exactly 3 bytes. check, when given, judges each payload after it is stored.
ItemRun run_items(const std::string& script, std::atomic<bool>& cancel,
                  const std::function<Status(const std::string&)>& check = nullptr) {
  ItemRun run;
  ff::Child child = spawn_shell(script);
  run.pid = child.pid();
  run.status = ff::scan_output<size_t>(
      child, cancel,
      [](const std::string& line) -> std::optional<qc_engine::Result<size_t>> {
        const auto at = line.find("item ");
        if (at == std::string::npos) return std::nullopt;
        // compare(at + 5, npos, "bad") is zero only when the rest of the line is exactly "bad".
        if (line.compare(at + 5, std::string::npos, "bad") == 0) return qc_engine::fail("bad item");
        return size_t(std::stoul(line.substr(at + 5)));
      },
      [&](size_t& size, ff::OutputReader& output) -> Status {
        std::string bytes(size, '\0');
        // read_exact fills the whole buffer or fails. Its error is prefixed so that a short
        // payload shows up distinctly in the run's status.
        if (Status read = output.read_exact(reinterpret_cast<uint8_t*>(bytes.data()), size); !read)
          return qc_engine::fail("Reading a payload: " + read.error());
        run.payloads.push_back(bytes);
        return check ? check(bytes) : qc_engine::success();
      });
  return run;
}

}  // namespace

// Each malformed piece becomes R, the three bytes of the replacement character. A sequence
// truncated by the end of input or by a non-continuation byte counts once. Overlong, surrogate,
// out-of-range and stray continuation bytes each give one R per byte.
TEST(FfmpegProcess, LossyUtf8ReplacesEachInvalidSubpart) {
  struct Case {
    std::string in, out;
  };
  const std::string R = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xF0\x9F\x8E\xAC film", "\xF0\x9F\x8E\xAC film"},
      {"a\xFF"
       "b",
       "a" + R + "b"},
      {"\xC3", R},                          // truncated at the end
      {"\xE2\x82x", R + "x"},               // truncated three-byte sequence is one replacement
      {"\xC0\xAF", R + R},                  // overlong form
      {"\xED\xA0\x80", R + R + R},          // surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
      {"\x80\x80", R + R},
  };
  for (const auto& c : cases) EXPECT_EQ(ff::lossy_utf8(c.in), c.out) << c.in;
}

// Empty and whitespace-only lines are dropped, other lines are kept untouched with their spaces,
// and only the newest five survive. Of the seven non-blank lines, "one" and "two" fall out.
TEST(FfmpegProcess, DiagnosticTailKeepsTheLastFiveNonBlankLines) {
  ff::DiagnosticTail tail;
  for (const char* line : {"one", "  ", "two", "three", "", "four", "five", "\t", "  six  ", "seven"}) tail.add(line);
  EXPECT_EQ(tail.joined(), "three\nfour\nfive\n  six  \nseven");
  EXPECT_EQ(ff::DiagnosticTail().joined(), "");
}

// The signal form gives the number and the signal's name, and adds the core-dump note only when
// core_dumped is set.
TEST(FfmpegProcess, DescribesExitStatuses) {
  EXPECT_EQ(ff::describe({.exited = true, .code = 1}), "exit status: 1");
  EXPECT_EQ(ff::describe({.exited = false, .signal = SIGKILL}), "signal: 9 (SIGKILL)");
  EXPECT_EQ(ff::describe({.exited = false, .signal = SIGSEGV, .core_dumped = true}),
            "signal: 11 (SIGSEGV) (core dumped)");
}

// A writer thread feeds the pipe while the reader drains it, so a write larger than the pipe can
// hold cannot block the test. The input covers a CRLF ending, an invalid byte, an empty line, a
// very long line and a last line with no newline.
TEST(FfmpegProcess, LineReaderSplitsLinesAndSurvivesInvalidBytes) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string input = "first\r\nsecond \xFF\n\nlong " + std::string(20000, 'x') + "\nlast";
  std::thread writer([&] {
    (void)!::write(fds[1], input.data(), input.size());
    ::close(fds[1]);
  });
  ff::LineReader reader(fds[0]);
  std::vector<std::string> lines;
  std::string line;
  while (reader.next(line)) lines.push_back(line);
  writer.join();
  ::close(fds[0]);
  // Five lines come back. The \r is stripped, the invalid byte becomes the replacement character,
  // the empty line is kept, the long line is not cut (5 + 20000 characters), and the unterminated
  // last line still counts. error() stays 0 at a clean end of file.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "first");
  EXPECT_EQ(lines[1], "second \xEF\xBF\xBD");
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3].size(), 20005u);
  EXPECT_EQ(lines[4], "last");
  EXPECT_EQ(reader.error(), 0);
}

TEST(FfmpegProcess, ChildGetsNullInputAndNoInheritedDescriptors) {
  // A descriptor opened without close-on-exec, as other code of the process might.
  const int leaky = ::dup2(::open("/dev/null", O_RDONLY), 57);
  ASSERT_EQ(leaky, 57);
  // cat returns at once only if standard input is already at end of file. readlink then names the
  // file behind descriptor 0, and the loop prints the number of each open descriptor of the shell.
  ff::Child child = spawn_shell("cat; readlink /proc/$$/fd/0; for f in /proc/$$/fd/*; do echo \"${f##*/}\"; done");
  const std::vector<std::string> fds = output_lines(child);
  auto status = child.wait();
  ::close(leaky);
  ASSERT_TRUE(status.ok());
  EXPECT_TRUE(status->success());
  // Row 0 is readlink's answer and the rest are descriptor numbers, so at least four rows come
  // back: /dev/null, then 0, 1 and 2.
  ASSERT_GE(fds.size(), 4u);
  EXPECT_EQ(fds[0], "/dev/null");
  EXPECT_EQ(fds[1], "0");
  // Beyond 0, 1 and 2 only the shell's own directory handle may show.
  EXPECT_LE(fds.size(), 5u);
  EXPECT_EQ(std::find(fds.begin(), fds.end(), "57"), fds.end());
}

// The child shares the parent's memory until exec: resetting its own signal handling there
// must leave the parent's as it was, and the child must start with none of it.
TEST(FfmpegProcess, ChildStartsWithDefaultSignalsAndLeavesTheParentsAlone) {
  // The parent gets a handler for SIGUSR1, ignores SIGPIPE and blocks SIGUSR2. Each previous
  // setting is saved so that it can be put back.
  struct sigaction handler {};
  handler.sa_handler = [](int) {};
  struct sigaction before_usr1 {};
  struct sigaction before_pipe {};
  ASSERT_EQ(::sigaction(SIGUSR1, &handler, &before_usr1), 0);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &before_pipe), 0);
  sigset_t blocked, previous_mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR2);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previous_mask), 0);

  // grep prints SigBlk before SigIgn, the order in which /proc status lists them. That is why the
  // checks below read row 0 as the blocked mask and row 1 as the ignored mask.
  ff::Child child = spawn_shell("grep -E '^(SigBlk|SigIgn):' /proc/$$/status");
  const std::vector<std::string> lines = output_lines(child);
  auto status = child.wait();

  // The parent's state is read right after the child ran and restored before any check, so a
  // failed expectation cannot leave handlers or the mask changed for later tests.
  struct sigaction now_usr1 {};
  struct sigaction now_pipe {};
  ::sigaction(SIGUSR1, nullptr, &now_usr1);
  ::sigaction(SIGPIPE, nullptr, &now_pipe);
  sigset_t now_mask;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &now_mask);
  ::sigaction(SIGUSR1, &before_usr1, nullptr);
  ::sigaction(SIGPIPE, &before_pipe, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);

  // The parent still has its handler, its ignored SIGPIPE and its blocked SIGUSR2, so whatever the
  // child reset before exec did not reach the parent.
  EXPECT_EQ(now_usr1.sa_handler, handler.sa_handler);
  EXPECT_EQ(now_pipe.sa_handler, SIG_IGN);
  EXPECT_TRUE(sigismember(&now_mask, SIGUSR2));
  ASSERT_TRUE(status.ok());
  EXPECT_TRUE(status->success());
  // Exec keeps what is ignored or blocked; the launcher's own settings may show, ours may not.
  ASSERT_EQ(lines.size(), 2u);
  const auto has = [&](size_t row, int signal) {
    // Each row holds a hexadecimal mask after a tab, and bit signal - 1 stands for that signal;
    // for example, signal 12 is tested at bit 11.
    return (std::stoull(lines[row].substr(lines[row].find('\t') + 1), nullptr, 16) >> (signal - 1)) & 1;
  };
  EXPECT_FALSE(has(0, SIGUSR2)) << lines[0];
  EXPECT_FALSE(has(1, SIGPIPE)) << lines[1];
}

// The error is the system's own text for the missing program, with nothing added.
TEST(FfmpegProcess, SpawnFailureGivesTheSystemText) {
  auto child = ff::Child::spawn("/nonexistent/ffmpeg", {"-hide_banner"});
  ASSERT_FALSE(child.ok());
  EXPECT_EQ(child.error(), "No such file or directory");
}

// Items arrive with sizes 3, 2 and 1, mixed with a plain line and a line of bytes that are not
// UTF-8. Neither kind of line stops the run, and the payloads come out in arrival order.
TEST(FfmpegProcess, RunHandsEveryItemItsBytesInOrder) {
  std::atomic<bool> cancel = false;
  const ItemRun run = run_items(
      "echo 'Parsed item 3' >&2; printf abc; echo 'noise' >&2;"
      "printf '\\377\\376 not utf-8\\n' >&2; echo 'item 2' >&2; printf de;"
      "echo 'item 1' >&2; printf f",
      cancel);
  ASSERT_TRUE(run.status.ok()) << run.status.error();
  EXPECT_EQ(run.payloads, (std::vector<std::string>{"abc", "de", "f"}));
}

// stop_details puts a plain-language cause before FFmpeg's own lines when it recognises one, and
// returns the lines untouched when it does not. An empty tail gets the no-cause sentence. The
// cause may come from any line, not only the last, while words such as "damaged" or "partial file"
// inside a file name do not count.
TEST(FfmpegProcess, StopDetailsNameTheCauseBeforeFfmpegsOwnLines) {
  const struct {
    const char* tail;
    const char* details;
  } cases[] = {
      {"", "FFmpeg gave no cause."},
      {"file:/m.mov: corrupt decoded frame in stream 0\nConversion failed!",
       "A frame of the movie is damaged: FFmpeg could decode it only with errors.\n"
       "file:/m.mov: corrupt decoded frame in stream 0\nConversion failed!"},
      {"Error while decoding stream #0:0: Invalid data found when processing input",
       "Part of the movie is damaged or not valid for its codec, so FFmpeg could not decode it.\n"
       "Error while decoding stream #0:0: Invalid data found when processing input"},
      {"Decoder (codec none) not found for input stream #0:0",
       "FFmpeg cannot decode this movie’s format.\nDecoder (codec none) not found for input stream #0:0"},
      {"line 1\nline 2", "line 1\nline 2"},
      // What broken movies and full disks made FFmpeg write, the cause before its last line.
      {"Could not write header for output file #0 (incorrect codec parameters ?): No space left on device\n"
       "Error initializing output stream 0:0 -- ",
       "The disk is full, so FFmpeg could not write its output.\n"
       "Could not write header for output file #0 (incorrect codec parameters ?): No space left on device\n"
       "Error initializing output stream 0:0 -- "},
      {"file:/out.mp4: Read-only file system",
       "FFmpeg could not write its output: the disk is read-only.\n"
       "file:/out.mp4: Read-only file system"},
      {"file:/m.mov: Permission denied",
       "FFmpeg was refused access to a file it needed.\nfile:/m.mov: Permission denied"},
      {"Stream mapping:\n  Stream #0:0 -> #0:0 (h264 (native) -> rawvideo (native))\n"
       "file:/m.mp4: corrupt input packet in stream 0\nConversion failed!",
       "Part of the movie is damaged or not valid for its codec, so FFmpeg could not decode it.\n"
       "Stream mapping:\n  Stream #0:0 -> #0:0 (h264 (native) -> rawvideo (native))\n"
       "file:/m.mp4: corrupt input packet in stream 0\nConversion failed!"},
      {"[prores @ 0x1] ac tex damaged 2163, 2048\nConversion failed!",
       "Part of the movie is damaged or not valid for its codec, so FFmpeg could not decode it.\n"
       "[prores @ 0x1] ac tex damaged 2163, 2048\nConversion failed!"},
      {"[mov,mp4,m4a,3gp,3g2,mj2 @ 0x1] stream 0, offset 0x2c: partial file\nConversion failed!",
       "Part of the movie is damaged or not valid for its codec, so FFmpeg could not decode it.\n"
       "[mov,mp4,m4a,3gp,3g2,mj2 @ 0x1] stream 0, offset 0x2c: partial file\nConversion failed!"},
      // A movie's name is no cause.
      {"file:/damaged take.mov: Protocol not found", "file:/damaged take.mov: Protocol not found"},
      {"file:/partial file.mov: Protocol not found", "file:/partial file.mov: Protocol not found"},
      {"[h264 @ 0x1] Invalid NAL unit size (1379081818 > 1917).\nConversion failed!",
       "Part of the movie is damaged or not valid for its codec, so FFmpeg could not decode it.\n"
       "[h264 @ 0x1] Invalid NAL unit size (1379081818 > 1917).\nConversion failed!"},
      {"[prores @ 0x1] invalid frame header\nConversion failed!",
       "Part of the movie is damaged or not valid for its codec, so FFmpeg could not decode it.\n"
       "[prores @ 0x1] invalid frame header\nConversion failed!"},
      {"Cannot determine format of input stream 0:0 after EOF\nConversion failed!",
       "FFmpeg decoded no picture from the movie.\nCannot determine format of input stream 0:0 after EOF\n"
       "Conversion failed!"},
  };
  for (const auto& c : cases) EXPECT_EQ(ff::stop_details(c.tail), c.details) << c.tail;
  // is_filter_report accepts lines from the Parsed_ filter instances, whatever follows the
  // bracket, and rejects a codec's own lines.
  EXPECT_TRUE(ff::is_filter_report("[Parsed_ashowinfo_2 @ 0x1]   side data - matrix encoding: none"));
  EXPECT_TRUE(ff::is_filter_report("[Parsed_showinfo_1 @ 0x1] config in time_base: 1/1000, frame_rate: 25/1"));
  EXPECT_FALSE(ff::is_filter_report("[h264 @ 0x1] Invalid NAL unit size"));
}

// Every case must end within 3 s and leave no live process in the child's group, including the one
// that execs sleep 5 after an error item.
TEST(FfmpegProcess, RunOutcomes) {
  struct Case {
    const char* name;
    std::string script;
    std::string error;  // empty: success
  };
  const Case cases[] = {
      {"failing exit quotes the last five diagnostic lines",
       "for i in 1 2 3 4 5 6 7; do echo \"line $i\" >&2; echo ' ' >&2; done; echo 'item 1' >&2; printf x; exit 3",
       "FFmpeg stopped (exit status: 3).\nline 3\nline 4\nline 5\nline 6\nline 7"},
      {"killed by a signal", "echo 'dying' >&2; kill -9 $$", "FFmpeg stopped (signal: 9 (SIGKILL)).\ndying"},
      {"bytes without an item", "echo 'item 1' >&2; printf xy", "FFmpeg stopped sending timestamps."},
      {"an error item ends the run", "echo 'item bad' >&2; printf x; exec sleep 5", "bad item"},
      {"output ending inside an item", "echo 'item 4' >&2; printf xy", "Reading a payload: unexpected end of file"},
      {"no output at all is fine", "echo 'just talk' >&2", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> cancel = false;
    const auto start = std::chrono::steady_clock::now();
    const ItemRun run = run_items(c.script, cancel);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    if (c.error.empty()) {
      EXPECT_TRUE(run.status.ok()) << run.status.error();
    } else {
      ASSERT_FALSE(run.status.ok());
      EXPECT_EQ(run.status.error(), c.error);
    }
    // The pid is passed as the group id, so this check counts on the child leading its own process
    // group.
    EXPECT_FALSE(group_alive(run.pid));
  }
}

// The consumer refuses the first payload while the child goes on to sleep 30 s. Returning within 3
// s with the consumer's text shows that the run stops on that error and ends the child instead of
// waiting for it.
TEST(FfmpegProcess, ConsumerErrorKillsTheChild) {
  std::atomic<bool> cancel = false;
  const auto start = std::chrono::steady_clock::now();
  const ItemRun run = run_items("echo 'item 1' >&2; printf x; sleep 30; echo 'item 1' >&2; printf y", cancel,
                                [](const std::string&) { return qc_engine::fail("The sink refused it."); });
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  ASSERT_FALSE(run.status.ok());
  EXPECT_EQ(run.status.error(), "The sink refused it.");
  EXPECT_FALSE(group_alive(run.pid));
}

// Each script is cancelled 150 ms after it starts. The second script leaves a sleeping grandchild
// holding the pipes, and the third closes standard output yet keeps running, so neither the end of
// the output nor the child's exit comes by itself. A cancelled run still reports success.
TEST(FfmpegProcess, CancelStopsSlowChildrenQuickly) {
  const char* scripts[] = {
      "exec sleep 30",                                    // silent child
      "echo 'item 1' >&2; printf x; sleep 30",            // grandchild holds the pipes
      "echo 'item 1' >&2; printf x; exec >&-; sleep 30",  // closed its output, lingers
      "while :; do echo 'item 1' >&2; printf x; done",    // busy child
  };
  for (const char* script : scripts) {
    SCOPED_TRACE(script);
    std::atomic<bool> cancel = false;
    std::chrono::steady_clock::time_point cancelled_at;
    std::thread canceller([&] {
      std::this_thread::sleep_for(150ms);
      cancelled_at = std::chrono::steady_clock::now();
      cancel.store(true);
    });
    const ItemRun run = run_items(script, cancel);
    const auto returned_at = std::chrono::steady_clock::now();
    canceller.join();
    EXPECT_TRUE(run.status.ok()) << run.status.error();
    // The limit is measured from the moment the flag was set, not from the start of the run.
    EXPECT_LT(returned_at - cancelled_at, qc_test::cancel_return_limit());
    EXPECT_FALSE(group_alive(run.pid));
  }
}
