/*
 * Makes a compatible playback copy. It lists FFmpeg's encoders to choose an H.264 encoder, builds
 * the copy's arguments, and runs the copy while one thread reports progress from standard output
 * and another keeps the last error lines. prepare_playback checks the time scale, finds the
 * program, probes, chooses the encoder and checks for cancel, in that order, before it spawns.
 * run_copy polls the child every POLL_MS for its exit or for cancel. ReaderScope joins both reader
 * threads on every return. A cancelled copy reports success, not failure.
 */
#include "scan/ffmpeg/playback.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <system_error>
#include <thread>

#include "qc_engine/scan/ffmpeg.hpp"
#include "qc_engine/scan/playback.hpp"
#include "scan/ffmpeg/log_fields.hpp"
#include "scan/ffmpeg/process.hpp"

namespace qc_engine::scan::ffmpeg {
namespace playback {
namespace {

// Skips white space around each token and returns the second one, or an empty view when the line
// has fewer than two; " V....D libx264 ..." gives "libx264".
std::string_view second_token(std::string_view line) {
  size_t at = 0;
  for (int token = 0; token < 2; ++token) {
    while (at < line.size() && is_space(line[at])) ++at;
    const size_t start = at;
    while (at < line.size() && !is_space(line[at])) ++at;
    if (start == at) return {};
    if (token == 1) return line.substr(start, at - start);
  }
  return {};
}

}  // namespace

std::optional<std::vector<std::string>> encoder_arguments(const std::vector<std::string>& listing) {
  bool videotoolbox = false;
  for (const auto& line : listing) {
    const std::string_view name = second_token(line);
    // libx264 wins at once. videotoolbox is only kept as a fallback, used after the whole listing
    // has been seen without libx264.
    if (name == "libx264") return std::vector<std::string>{"-c:v", "libx264", "-preset", "ultrafast", "-crf", "21"};
    if (name == "h264_videotoolbox") videotoolbox = true;
  }
  // "-allow_sw 1" lets videotoolbox fall back to software encoding, at a fixed 4 Mbit/s.
  if (videotoolbox) return std::vector<std::string>{"-c:v", "h264_videotoolbox", "-allow_sw", "1", "-b:v", "4M"};
  return std::nullopt;
}

std::optional<double> progress_seconds(std::string_view line) {
  static constexpr std::string_view KEY = "out_time_us=";
  if (!line.starts_with(KEY)) return std::nullopt;
  std::string_view digits = line.substr(KEY.size());
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // from_chars takes no sign, so the '+' is stripped first. The digit test then refuses empty
  // text, "N/A" and negatives.
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  uint64_t micros = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), micros);
  // Out-of-range values and trailing characters both give none; "out_time_us=1500000" gives 1.5.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return static_cast<double>(micros) / 1'000'000.0;
}

std::vector<std::string> copy_arguments(const std::string& movie, const std::string& output, size_t video_track_index,
                                        uint32_t media_timescale, const std::vector<std::string>& encoder) {
  // Maps the chosen video stream by absolute index and the first audio stream if there is one
  // ("?"). Scales down to fit 1280×720 with even sides. Sets the video encoder's time base to the
  // track's timescale, and "-fps_mode passthrough" keeps each frame's timestamp.
  std::vector<std::string> arguments = {
      "-hide_banner",
      "-nostdin",
      "-loglevel",
      "error",
      "-y",
      "-copyts",
      "-protocol_whitelist",
      "file,pipe",
      "-i",
      movie_input(movie),
      "-map",
      "0:" + std::to_string(video_track_index),
      "-map",
      "0:a:0?",
      "-sn",
      "-dn",
      "-vf",
      "scale=w='min(1280,iw)':h='min(720,ih)':force_original_aspect_ratio=decrease:force_divisible_by=2,"
      "format=yuv420p",
      "-fps_mode",
      "passthrough",
      "-enc_time_base:v",
      "1:" + std::to_string(media_timescale)};
  // The encoder arguments must come after the inputs and filters and before the output name.
  arguments.insert(arguments.end(), encoder.begin(), encoder.end());
  const std::vector<std::string> rest = {
      "-c:a",      "aac",        "-ac",         "2", "-avoid_negative_ts", "disabled", "-use_editlist",    "1",
      "-movflags", "+faststart", "-write_tmcd", "0", "-progress",          "pipe:1",   movie_input(output)};
  arguments.insert(arguments.end(), rest.begin(), rest.end());
  return arguments;
}

}  // namespace playback

namespace {

constexpr std::string_view PROBE_FAILED = "Checking available playback encoders: ";

// Runs the encoder listing to its end; both pipes are drained together so neither can fill up
// and stall the child. The exit status does not matter.
Result<std::vector<std::string>> probe_encoders(const std::string& program) {
  auto spawned = Child::spawn(program, {"-hide_banner", "-encoders"});
  if (!spawned) return fail(std::string(PROBE_FAILED) + spawned.error());
  Child& child = *spawned;
  UniqueFd output = child.take_stdout();
  UniqueFd errors = child.take_stderr();

  std::vector<std::string> lines;
  std::string pending;
  char buffer[8192];
  while (output.valid() || errors.valid()) {
    pollfd fds[2];
    nfds_t count = 0;
    // Only descriptors still open are polled, so after one reaches end of file the poll set holds
    // just the other.
    for (UniqueFd* fd : {&output, &errors}) {
      if (fd->valid()) fds[count++] = pollfd{fd->get(), POLLIN, 0};
    }
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      return fail(std::string(PROBE_FAILED) + system_error_text(errno));  // the child is killed on return
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(std::string(PROBE_FAILED) + system_error_text(errno));
      const bool is_output = fds[i].fd == output.get();
      // End of file closes that descriptor, and the outer loop ends once both are closed.
      if (n == 0) {
        (is_output ? output : errors).reset();
        continue;
      }
      // Standard error is read only so that it cannot fill and block the child; its text is
      // dropped.
      if (!is_output) continue;
      pending.append(buffer, static_cast<size_t>(n));
      size_t start = 0;
      // Splits off each complete line; a partial line stays in pending for the next read.
      for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = pending.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(lossy_utf8(line));
      }
      pending.erase(0, start);
    }
  }
  // A last line with no line end is kept too.
  if (!pending.empty()) {
    if (pending.back() == '\r') pending.pop_back();
    lines.push_back(lossy_utf8(pending));
  }
  // Only a failure to reap the child fails the probe; its exit status is ignored.
  if (auto waited = child.wait(); !waited) return fail(std::string(PROBE_FAILED) + waited.error());
  return lines;
}

// Joins the reader threads however the copy ends.
struct ReaderScope {
  std::thread progress;
  std::thread diagnostics;
  void join_diagnostics() {
    if (diagnostics.joinable()) diagnostics.join();
  }
  ~ReaderScope() {
    if (progress.joinable()) progress.join();
    join_diagnostics();
  }
};

Status run_copy(Child& child, const std::atomic<bool>& cancel, const PlaybackProgress& progress) {
  UniqueFd output = child.take_stdout();
  UniqueFd errors = child.take_stderr();
  std::string diagnostics;
  bool diagnostics_crashed = false;

  ReaderScope readers;
  try {
    readers.progress = std::thread([&output, &progress] {
      try {
        LineReader lines(output.get());
        std::string line;
        while (lines.next_bytes(line)) {
          // lossy_utf8 changes only bytes that are not valid UTF-8, so any such line stops
          // progress reporting.
          if (lossy_utf8(line) != line) break;  // progress lines are plain text; anything else ends it
          if (const auto seconds = playback::progress_seconds(line)) progress(*seconds);
        }
      } catch (...) {
        // A callback that throws ends the reports; the copy itself goes on.
      }
      // Once reporting stops, the child's later writes to standard output find no reader.
      output.reset();
    });
    readers.diagnostics = std::thread([&errors, &diagnostics, &diagnostics_crashed] {
      try {
        LineReader lines(errors.get());
        std::string line;
        // With "-loglevel error" every line is an error; the cause often stands before the last.
        DiagnosticTail tail;
        while (lines.next(line)) tail.add(line);
        // Written only here, and read only after join_diagnostics, so no lock is needed.
        diagnostics = tail.joined();
      } catch (...) {
        diagnostics_crashed = true;
      }
      errors.reset();
    });
  } catch (const std::system_error& error) {
    // If only the progress thread started, killing the child ends its pipe so the join in
    // ~ReaderScope can return.
    child.kill();
    (void)child.wait();
    return fail("Starting compatible playback preparation: " + std::string(error.what()));
  }

  std::optional<ExitStatus> exit;
  std::optional<std::string> wait_error;
  for (;;) {
    if (cancel.load()) {
      child.kill();
      (void)child.wait();
      break;
    }
    // A failed wait kills and reaps the child and keeps the error for the result.
    auto state = child.try_wait();
    if (!state) {
      child.kill();
      (void)child.wait();
      wait_error = state.error();
      break;
    }
    if (*state) {
      exit = **state;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(playback::POLL_MS));
  }

  // Checked again after the loop: a cancel that arrives as the child exits still returns success.
  if (cancel.load()) return success();
  if (wait_error) return fail("Waiting for the playback copy: " + *wait_error);
  // exit is set here, because the loop ends without it only on cancel or on a wait error, and both
  // return above.
  if (exit->success()) return success();
  // The diagnostics thread is joined before its text is read; on the other returns ReaderScope
  // joins it.
  readers.join_diagnostics();
  const std::string tail = diagnostics_crashed ? std::string() : diagnostics;
  return fail("Preparing compatible playback failed (" + describe(*exit) + "). " + stop_details(tail));
}

}  // namespace

Status prepare_playback(const std::string& movie, const std::string& output, size_t video_track_index,
                        uint32_t media_timescale, const std::atomic<bool>& cancel, const PlaybackProgress& progress) {
  // A zero timescale would give the encoder a time base of "1:0".
  if (media_timescale == 0) return fail("The video track has no valid time scale.");
  const auto program = executable();
  if (!program) return fail("The compatible playback reader is unavailable.");

  const auto listing = probe_encoders(*program);
  if (!listing) return listing.failure();
  const auto encoder = playback::encoder_arguments(*listing);
  if (!encoder) return fail("This installation cannot make a compatible playback copy.");
  // A cancel during the probe stops the run before the copy is spawned.
  if (cancel.load()) return success();

  auto child =
      Child::spawn(*program, playback::copy_arguments(movie, output, video_track_index, media_timescale, *encoder));
  if (!child) return fail("Starting compatible playback preparation: " + child.error());
  return run_copy(*child, cancel, progress);
}

}  // namespace qc_engine::scan::ffmpeg
