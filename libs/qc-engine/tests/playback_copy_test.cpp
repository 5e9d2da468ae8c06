/*
 * Tests the making of a playback copy with FFmpeg, starting with the pure helpers that pick
 * encoder arguments and read progress lines. ff::prepare_playback is then run against a fake
 * "ffmpeg" shell script placed first on PATH with ScopedPath. The fake answers the encoder probe
 * with a chosen listing, and for the copy it records its arguments before running a chosen
 * snippet. Each test can thus see whether and how the copy started, what progress and errors came
 * back, and whether cancelling ended the processes. Later tests convert generated movies and check
 * them with ffprobe, and run the qc-engine driver binary to check its exit codes, signal handling
 * and leftover partial files.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "qc_engine/prores/inspection.hpp"
#include "qc_engine/scan/playback.hpp"
#include "scan/ffmpeg/playback.hpp"
#include "support/cancel_timing.hpp"
#include "support/fixtures.hpp"
#include "support/scoped_path.hpp"

// environ is handed to posix_spawn, so the driver inherits the PATH that ScopedPath set.
extern char** environ;

namespace fs = std::filesystem;
namespace ff = qc_engine::scan::ffmpeg;
using qc_engine::Status;
using namespace std::chrono_literals;

namespace {

using Strings = std::vector<std::string>;

using qc_test::ScopedPath;

// A header, a separator and one libx264 entry in the name column: the smallest listing that still
// offers the software encoder.
const std::string LISTING =
    "Encoders:\n"
    " V..... = Video\n"
    " ------\n"
    " V....D libx264              libx264 H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10 (codec h264)\n";

// A folder with a fake "ffmpeg": the encoder probe prints `listing`; the copy writes its
// arguments, one a line, to "arguments" in the folder and then runs `copy`.
struct FakeFfmpeg {
  std::string folder;
  std::string arguments_file() const { return folder + "/arguments"; }
  // The script writes this file only on its copy branch, so the file's existence tells a started
  // copy apart from a probe alone.
  bool copy_started() const { return fs::exists(arguments_file()); }
  Strings arguments() const {
    std::ifstream in(arguments_file());
    Strings out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
};

// The probe branch is taken when the second argument is -encoders: it runs probe_extra, prints the
// listing and exits 0. Any other call records "$@" one per line and then runs copy. The listing
// sits inside single quotes in the script, so it must not contain one itself.
FakeFfmpeg fake_ffmpeg(const std::string& name, const std::string& copy, const std::string& listing = LISTING,
                       const std::string& probe_extra = "") {
  FakeFfmpeg fake{qc_test::scratch_dir(name)};
  std::ofstream script(fake.folder + "/ffmpeg");
  script << "#!/bin/sh\n"
         << "if [ \"$2\" = -encoders ]; then\n"
         << probe_extra << "\n"
         << "printf '%s' '" << listing << "'\n"
         << "exit 0\nfi\n"
         << "printf '%s\\n' \"$@\" > '" << fake.arguments_file() << "'\n"
         << copy << "\n";
  // The stream is closed before chmod, so the whole script is on disk before it can run.
  script.close();
  ::chmod((fake.folder + "/ffmpeg").c_str(), 0755);
  return fake;
}

struct Copy {
  Status status = qc_engine::success();
  std::vector<double> reports;
  bool reported_on_caller_thread = false;
};

// Reports are stored under a mutex because the callback may run on another thread, and the flag
// marks any report made on the calling thread. The movie name, stream 1 and the output path are
// fixed, and the fake copy never writes the output.
Copy run_copy(std::atomic<bool>& cancel, const std::function<void(double)>& also = nullptr, uint32_t timescale = 600) {
  Copy copy;
  std::mutex mutex;
  const auto caller = std::this_thread::get_id();
  copy.status = ff::prepare_playback("movie.mov", "/tmp/never-written.mp4", 1, timescale, cancel, [&](double seconds) {
    std::lock_guard lock(mutex);
    copy.reports.push_back(seconds);
    if (std::this_thread::get_id() == caller) copy.reported_on_caller_thread = true;
    if (also) also(seconds);
  });
  return copy;
}

// A live (not zombie) process with this id.
bool alive(pid_t pid) {
  // The state letter comes one space after the last ')', because the command name in parentheses
  // may itself contain ')' or spaces. A missing stat file means the process is gone, and 'Z' marks
  // a zombie that no longer runs.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

pid_t read_pid(const std::string& file) {
  std::ifstream in(file);
  // The result stays −1 when the file is missing or holds no number, which the callers' ASSERT_GT
  // then catches.
  pid_t pid = -1;
  in >> pid;
  return pid;
}

}  // namespace

TEST(PlaybackCopy, EncoderChoice) {
  const Strings x264 = {"-c:v", "libx264", "-preset", "ultrafast", "-crf", "21"};
  const Strings toolbox = {"-c:v", "h264_videotoolbox", "-allow_sw", "1", "-b:v", "4M"};
  struct Case {
    const char* name;
    Strings listing;
    std::optional<Strings> expected;
  };
  // libx264 is chosen whenever it is listed, and h264_videotoolbox only when it is the sole
  // candidate. A name counts only as the second column, split by spaces or tabs, and must match
  // exactly. So libx264rgb, a name in the description, or a line of one token yields nothing.
  const Case cases[] = {
      {"both: the software encoder wins, whatever the order",
       {" V....D h264_videotoolbox    VideoToolbox H.264 Encoder", " V....D libx264              libx264 H.264"},
       x264},
      {"only the VideoToolbox encoder", {" V....D h264_videotoolbox    VideoToolbox H.264 Encoder"}, toolbox},
      {"tab separated", {"V.....\tlibx264\tH.264"}, x264},
      {"names only in the description column",
       {" V....D libx264rgb           libx264 H.264 RGB", " V..... h264_v4l2m2m         h264_videotoolbox-like"},
       std::nullopt},
      {"a single token is no name", {"libx264", "  h264_videotoolbox  "}, std::nullopt},
      {"nothing listed", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ff::playback::encoder_arguments(c.listing), c.expected);
  }
}

TEST(PlaybackCopy, ProgressLines) {
  struct Case {
    std::string line;
    std::optional<double> seconds;
  };
  // A line counts only when it starts exactly with out_time_us=. The rest must be decimal digits
  // with at most one leading '+', leading zeros allowed, and must fit an unsigned 64-bit count of
  // microseconds, which is then divided by 1e6. So 2500000 gives 2.5 s, while a minus sign,
  // spaces, decimals, N/A or 2^64 give nothing.
  const Case cases[] = {
      {"out_time_us=2500000", 2.5},
      {"out_time_us=0", 0.0},
      {"out_time_us=+7", 7e-6},
      {"out_time_us=0002000000", 2.0},
      {"out_time_us=18446744073709551615", static_cast<double>(UINT64_MAX) / 1e6},
      {"out_time_us=18446744073709551616", std::nullopt},
      {"out_time_us=N/A", std::nullopt},
      {"out_time_us=-1000", std::nullopt},
      {"out_time_us=++1", std::nullopt},
      {"out_time_us=+", std::nullopt},
      {"out_time_us=", std::nullopt},
      {"out_time_us=12 ", std::nullopt},
      {"out_time_us= 12", std::nullopt},
      {"out_time_us=1.5", std::nullopt},
      {"out_time_ms=2500000", std::nullopt},
      {" out_time_us=1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(ff::playback::progress_seconds(c.line), c.seconds);
  }
}

TEST(PlaybackCopy, PassesTheFixedArgumentList) {
  const FakeFfmpeg fake = fake_ffmpeg("playback-args", "exit 0");
  ScopedPath path(fake.folder);
  std::atomic<bool> cancel = false;
  const std::string output = fake.folder + "/copy: 1.mp4";
  // A relative movie name with a colon must still reach FFmpeg as that file.
  const Status done = ff::prepare_playback("take:2.mov", output, 3, 24000, cancel, [](double) {});
  ASSERT_TRUE(done.ok()) << done.error();
  // Stream 3 of the call becomes -map 0:3, and time scale 24000 becomes -enc_time_base:v 1:24000.
  // The default listing gives the libx264 arguments, and -progress pipe:1 puts the out_time_us
  // lines on standard output.
  const Strings expected = {
      "-hide_banner",
      "-nostdin",
      "-loglevel",
      "error",
      "-y",
      "-copyts",
      "-protocol_whitelist",
      "file,pipe",
      "-i",
      "file:" + (fs::current_path() / "take:2.mov").string(),
      "-map",
      "0:3",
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
      "1:24000",
      "-c:v",
      "libx264",
      "-preset",
      "ultrafast",
      "-crf",
      "21",
      "-c:a",
      "aac",
      "-ac",
      "2",
      "-avoid_negative_ts",
      "disabled",
      "-use_editlist",
      "1",
      "-movflags",
      "+faststart",
      "-write_tmcd",
      "0",
      "-progress",
      "pipe:1",
      "file:" + output};
  EXPECT_EQ(fake.arguments(), expected);
}

TEST(PlaybackCopy, FailuresBeforeTheCopy) {
  const std::string toolbox_only = " V....D h264_videotoolbox    VideoToolbox H.264 Encoder\n";
  struct Case {
    const char* name;
    std::string listing;
    std::string probe_extra;
    uint32_t timescale;
    bool no_ffmpeg;
    std::string error;  // empty: the copy runs
  };
  // A time scale of 0 is refused before PATH is searched, and an empty PATH folder gives the
  // unavailable message. A listing whose only H.264-like name is libx264rgb offers no encoder. A
  // probe that exits 1 but still lists h264_videotoolbox lets the copy run.
  const Case cases[] = {
      {"time scale 0 fails before FFmpeg is looked for", LISTING, "", 0, true,
       "The video track has no valid time scale."},
      {"no FFmpeg", LISTING, "", 600, true, "The compatible playback reader is unavailable."},
      {"no H.264 encoder", " V....D libx264rgb           libx264 H.264 RGB\n", "", 600, false,
       "This installation cannot make a compatible playback copy."},
      {"a failing probe still lists its encoders", toolbox_only,
       "printf 'err\\n' >&2; printf '%s' '" + toolbox_only + "'; exit 1", 600, false, ""},
      // The probe makes its own program unrunnable, so the copy cannot start.
      {"the copy cannot start", LISTING, "/bin/chmod 0644 \"$0\"", 600, false,
       "Starting compatible playback preparation: Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FakeFfmpeg fake = fake_ffmpeg("playback-before", "exit 0", c.listing, c.probe_extra);
    // With an empty scratch folder as the PATH, there is no ffmpeg to find.
    ScopedPath path(c.no_ffmpeg ? qc_test::scratch_dir("playback-empty") : fake.folder);
    std::atomic<bool> cancel = false;
    const Copy copy = run_copy(cancel, nullptr, c.timescale);
    if (c.error.empty()) {
      EXPECT_TRUE(copy.status.ok()) << copy.status.error();
      EXPECT_TRUE(fake.copy_started());
    } else {
      ASSERT_FALSE(copy.status.ok());
      EXPECT_EQ(copy.status.error(), c.error);
      EXPECT_FALSE(fake.copy_started());
    }
  }
}

TEST(PlaybackCopy, ProbeThatCannotRun) {
  const fs::path folder = qc_test::scratch_dir("playback-noprobe");
  // The script names an interpreter that does not exist, so starting the probe fails with ENOENT,
  // and the message carries the probe's context.
  std::ofstream(folder / "ffmpeg") << "#!/nonexistent/interpreter\n";
  ::chmod((folder / "ffmpeg").c_str(), 0755);
  ScopedPath path(folder.string());
  std::atomic<bool> cancel = false;
  const Copy copy = run_copy(cancel);
  ASSERT_FALSE(copy.status.ok());
  EXPECT_EQ(copy.status.error(), "Checking available playback encoders: No such file or directory");
}

TEST(PlaybackCopy, ProgressAndEndings) {
  struct Case {
    const char* name;
    std::string copy;
    std::vector<double> reports;
    std::string error;  // empty: success
  };
  // Progress is read from standard output line by line: a trailing \r is dropped, a last line
  // without a newline still counts, and a line that is not UTF-8 ends reporting without failing
  // the copy. On failure, the message gives the exit status or signal name, then the last
  // non-blank lines from standard error. Bytes that are not UTF-8 there become U+FFFD, and
  // recognised FFmpeg wording gets a plain cause put before the lines.
  const Case cases[] = {
      {"progress reports, N/A skipped",
       "printf 'frame=1\\nout_time_us=N/A\\nout_time_us=2500000\\r\\nprogress=continue\\nout_time_us=5000000'",
       {2.5, 5.0},
       ""},
      {"a line that is not UTF-8 ends the reports",
       "printf 'out_time_us=1000000\\n\\377\\nout_time_us=2000000\\n'",
       {1.0},
       ""},
      {"failing exit quotes the last diagnostic lines",
       "printf 'out_time_us=500000\\n'; printf 'first error\\nmovie.mov: Invalid data\\n' >&2; exit 3",
       {0.5},
       "Preparing compatible playback failed (exit status: 3). first error\nmovie.mov: Invalid data"},
      {"failing exit names the cause, then FFmpeg's last lines",
       "printf 'out_time_us=500000\\n'; printf 'first error\\nmovie.mov: Invalid data found when processing "
       "input\\n' >&2; exit 3",
       {0.5},
       "Preparing compatible playback failed (exit status: 3). Part of the movie is damaged or not valid for its "
       "codec, so FFmpeg could not decode it.\nfirst error\nmovie.mov: Invalid data found when processing input"},
      // FFmpeg's own words when the copy met a full disk: the last line has lost the cause.
      {"a full disk",
       "printf 'Could not write header for output file #0 (incorrect codec parameters ?): No space left on "
       "device\\nError initializing output stream 0:0 -- \\n' >&2; exit 1",
       {},
       "Preparing compatible playback failed (exit status: 1). The disk is full, so FFmpeg could not write its "
       "output.\nCould not write header for output file #0 (incorrect codec parameters ?): No space left on "
       "device\nError initializing output stream 0:0 -- "},
      {"blank lines are no messages",
       "printf 'trouble\\n\\n' >&2; exit 1",
       {},
       "Preparing compatible playback failed (exit status: 1). trouble"},
      {"no diagnostics at all",
       "exit 69",
       {},
       "Preparing compatible playback failed (exit status: 69). FFmpeg gave no cause."},
      {"undecodable diagnostics",
       "printf 'title \\377 bad\\n' >&2; exit 1",
       {},
       "Preparing compatible playback failed (exit status: 1). title \xEF\xBF\xBD bad"},
      {"death by a signal",
       "printf 'Killed\\n' >&2; kill -9 $$",
       {},
       "Preparing compatible playback failed (signal: 9 (SIGKILL)). Killed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FakeFfmpeg fake = fake_ffmpeg("playback-endings", c.copy);
    ScopedPath path(fake.folder);
    std::atomic<bool> cancel = false;
    const Copy copy = run_copy(cancel);
    if (c.error.empty()) {
      EXPECT_TRUE(copy.status.ok()) << copy.status.error();
    } else {
      ASSERT_FALSE(copy.status.ok());
      EXPECT_EQ(copy.status.error(), c.error);
    }
    EXPECT_EQ(copy.reports, c.reports);
    // Reports never arrive on the thread that called prepare_playback.
    EXPECT_FALSE(copy.reported_on_caller_thread);
  }
}

TEST(PlaybackCopy, CancelBeforeTheCopyStartsNone) {
  // The probe sleeps 0.2 s and the cancel lands at 50 ms, while the probe is still running. The
  // call then succeeds without ever starting the copy.
  const FakeFfmpeg fake = fake_ffmpeg("playback-cancel-early", "exit 0", LISTING, "/bin/sleep 0.2");
  ScopedPath path(fake.folder);
  std::atomic<bool> cancel = false;
  std::thread canceller([&] {
    std::this_thread::sleep_for(50ms);  // while the probe runs
    cancel.store(true);
  });
  const Copy copy = run_copy(cancel);
  canceller.join();
  EXPECT_TRUE(copy.status.ok()) << copy.status.error();
  EXPECT_FALSE(fake.copy_started());
}

// A slow copy, stopped from outside or by the progress callback itself (as the host does when a
// report cannot be delivered): FFmpeg and what it started are gone at once, and the call succeeds.
TEST(PlaybackCopy, CancelKillsASlowCopy) {
  for (const bool from_callback : {false, true}) {
    SCOPED_TRACE(from_callback ? "cancelled by the callback" : "cancelled from outside");
    const std::string folder = qc_test::scratch_dir("playback-slow");
    // The fake copy records the shell's pid and a background sleep's pid, reports one second of
    // progress and then waits on the sleep, so it would run for 30 s unless stopped.
    const FakeFfmpeg fake =
        fake_ffmpeg("playback-slow-bin", "echo $$ > '" + folder + "/shell'; /bin/sleep 30 & echo $! > '" + folder +
                                             "/sleep'; printf 'out_time_us=1000000\\n'; wait; exit 1");
    ScopedPath path(fake.folder);
    std::atomic<bool> cancel = false;
    // Set by whichever side cancels, and compared with the return time below.
    std::chrono::steady_clock::time_point cancelled_at{};
    std::atomic<bool> reported = false;
    auto on_report = [&](double) {
      if (from_callback) {
        cancelled_at = std::chrono::steady_clock::now();
        cancel.store(true);
      }
      reported.store(true);
    };
    std::thread canceller([&] {
      // In callback mode the callback cancels on its first report, so this thread has nothing to
      // do.
      if (from_callback) return;
      while (!reported.load()) std::this_thread::sleep_for(5ms);
      // The cancel comes 100 ms after the first report, while the fake is waiting on its sleep.
      std::this_thread::sleep_for(100ms);
      cancelled_at = std::chrono::steady_clock::now();
      cancel.store(true);
    });
    const Copy copy = run_copy(cancel, on_report);
    const auto returned_at = std::chrono::steady_clock::now();
    canceller.join();
    EXPECT_TRUE(copy.status.ok()) << copy.status.error();
    // Cancelling still returns success, and only the one report printed before the wait arrives.
    EXPECT_EQ(copy.reports, std::vector<double>{1.0});
    // One 80 ms poll round and the ending.
    EXPECT_LT(returned_at - cancelled_at, qc_test::cancel_return_limit());
    const pid_t shell = read_pid(folder + "/shell");
    const pid_t sleeper = read_pid(folder + "/sleep");
    ASSERT_GT(shell, 0);
    ASSERT_GT(sleeper, 0);
    // The shell was killed rather than left running after the call returned.
    EXPECT_FALSE(alive(shell));
    // The orphaned sleeper is reaped by init, which may take a moment; it must not be running.
    for (int i = 0; i < 50 && alive(sleeper); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(alive(sleeper));
  }
}

TEST(PlaybackCopy, MovieChecksComeFirst) {
  const std::string dir = qc_test::scratch_dir("playback-movie-checks");
  const std::string not_a_movie = dir + "/notes.mov";
  std::ofstream(not_a_movie) << "not a movie at all";
  const std::string sound_only =
      qc_test::ffmpeg_fixture("sound-only.mov", {"-f", "lavfi", "-i", "sine=duration=0.2", "-c:a", "pcm_s16le"});
  struct Case {
    std::string movie;
    std::string error;
  };
  // The expected errors come from prores::open itself, so these checks hold whatever its wording
  // is.
  const auto inspected = qc_engine::prores::open(not_a_movie);
  ASSERT_FALSE(inspected.ok());
  const Case cases[] = {
      {not_a_movie, inspected.error()},
      {dir + "/missing.mov", qc_engine::prores::open(dir + "/missing.mov").error()},
      {sound_only, "No video track found."},
  };
  // Nothing may reach FFmpeg: the fake fails loudly if it runs.
  const FakeFfmpeg fake = fake_ffmpeg("playback-movie-checks-bin", "exit 9", LISTING, "exit 9");
  ScopedPath path(fake.folder);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.movie);
    std::atomic<bool> cancel = false;
    // scan::prepare_playback is given no stream or time scale; it gets them by opening the movie.
    // So open errors and a missing video track come back before any FFmpeg call, and the fake
    // would fail with exit 9 if it were reached.
    const Status done = qc_engine::scan::prepare_playback(c.movie, dir + "/out.mp4", cancel, [](double) {});
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error(), c.error);
  }
}

namespace {

// ffprobe's view of a movie: stream entries in order, plus the format's duration.
struct Probe {
  std::vector<std::map<std::string, std::string>> streams;
  double duration = NAN;
};

// ffprobe's compact output gives one line per section, its kind first, then key=value pairs split
// by '|'. -count_frames makes nb_read_frames the count of decoded frames. A format line without a
// numeric duration makes std::stod throw.
Probe probe(const std::string& movie) {
  int status = -1;
  const std::string text = qc_test::run_capture(
      {"ffprobe", "-v", "error", "-count_frames", "-show_entries",
       "stream=codec_type,codec_name,width,height,channels,nb_read_frames:format=duration", "-of", "compact", movie},
      &status);
  EXPECT_EQ(status, 0) << movie;
  Probe out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::map<std::string, std::string> fields;
    std::istringstream parts(line);
    std::string kind, part;
    std::getline(parts, kind, '|');
    while (std::getline(parts, part, '|')) {
      const auto eq = part.find('=');
      // Splitting at the first '=' keeps any later '=' inside the value.
      if (eq != std::string::npos) fields[part.substr(0, eq)] = part.substr(eq + 1);
    }
    if (kind == "stream") out.streams.push_back(fields);
    if (kind == "format") out.duration = std::stod(fields["duration"]);
  }
  return out;
}

const std::map<std::string, std::string>* stream_of(const Probe& p, const std::string& type) {
  // Returns the first stream of that type, or nullptr; at() throws if a stream lacks codec_type.
  for (const auto& s : p.streams)
    if (s.at("codec_type") == type) return &s;
  return nullptr;
}

}  // namespace

struct RealMovie {
  const char* name;
  Strings args;
  // Kept as strings because ffprobe's values are compared as text.
  std::string width, height;  // of the copy
  std::string frames;
  double seconds;
  bool sound;
};

// GoogleTest prints the parameter through this, so failures name the movie.
void PrintTo(const RealMovie& movie, std::ostream* out) { *out << movie.name; }

class PlaybackRealCopy : public testing::TestWithParam<RealMovie> {};

TEST_P(PlaybackRealCopy, IsPlayableH264OfTheSameLength) {
  const RealMovie& c = GetParam();
  const std::string movie = qc_test::ffmpeg_fixture(c.name, c.args);
  const std::string output = qc_test::scratch_dir(std::string("playback-real-") + c.name) + "/copy.mp4";
  // The copy must replace this existing empty file.
  std::ofstream(output).close();  // the caller creates the file
  std::atomic<bool> cancel = false;
  std::vector<double> reports;
  const Status done =
      qc_engine::scan::prepare_playback(movie, output, cancel, [&](double seconds) { reports.push_back(seconds); });
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_FALSE(reports.empty());
  // Reports may pass the movie length by up to 0.05 s, the same slack the duration check below
  // allows.
  for (const double seconds : reports) EXPECT_LE(seconds, c.seconds + 0.05);

  const Probe copy = probe(output);
  const auto* video = stream_of(copy, "video");
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->at("codec_name"), "h264");
  EXPECT_EQ(video->at("width"), c.width);
  EXPECT_EQ(video->at("height"), c.height);
  EXPECT_EQ(video->at("nb_read_frames"), c.frames);
  const auto* sound = stream_of(copy, "audio");
  if (c.sound) {
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(sound->at("codec_name"), "aac");
    EXPECT_EQ(sound->at("channels"), "2");
  } else {
    EXPECT_EQ(sound, nullptr);
  }
  EXPECT_NEAR(copy.duration, c.seconds, 0.05);
}

// For the large movie, fitting 1440 × 1080 inside 1280 × 720 with its aspect kept leaves height
// 720 and width 960, and 10 fps for 0.5 s gives 5 frames.
INSTANTIATE_TEST_SUITE_P(
    Movies, PlaybackRealCopy,
    testing::Values(
        RealMovie{"prores-pcm.mov",
                  {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=1", "-f", "lavfi", "-i",
                   "sine=duration=1", "-c:v", "prores_ks", "-profile:v", "0", "-c:a", "pcm_s16le"},
                  "320",
                  "240",
                  "25",
                  1.0,
                  true},
        // Larger than the copy's limit, 4:3: shrinks to fit 1280 × 720 with its aspect kept.
        RealMovie{"large-silent.mp4",
                  {"-f", "lavfi", "-i", "testsrc2=size=1440x1080:rate=10:duration=0.5", "-c:v", "mpeg4", "-q:v", "20"},
                  "960",
                  "720",
                  "5",
                  0.5,
                  false},
        // Sound first, then the picture; six channels go down to two.
        RealMovie{"sound-first.mov",
                  {"-f", "lavfi", "-i", "testsrc2=size=256x144:rate=24:duration=1", "-f", "lavfi", "-i",
                   "sine=duration=1", "-map", "1:a", "-map", "0:v", "-ac", "6", "-c:a", "pcm_s16le", "-c:v", "mjpeg"},
                  "256",
                  "144",
                  "24",
                  1.0,
                  true}),
    [](const testing::TestParamInfo<RealMovie>& info) {
      // Parameter names may hold only letters, digits and underscores, so prores-pcm.mov becomes
      // prores_pcm_mov.
      std::string name = info.param.name;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// ---- qc-engine playback-copy ---------------------------------------------------------------

namespace {

// The driver, started with the current PATH (and so the fake FFmpeg put on it).
pid_t start_driver(const std::string& movie, const std::string& output) {
  // The driver binary is found in the bin folder beside the fixture cache.
  const std::string driver = std::string(QC_FIXTURE_CACHE) + "/../bin/qc-engine";
  std::vector<std::string> args = {driver, "playback-copy", movie, output};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The driver's standard error is opened on /dev/null and so discarded.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // Passing environ carries over the PATH that points at the fake ffmpeg.
  const int rc = posix_spawn(&pid, driver.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(rc, 0);
  return rc == 0 ? pid : -1;
}

int wait_exit(pid_t pid) {
  int status = 0;
  // waitpid is retried whenever a signal interrupts it.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Death by a signal is reported as 128 plus the signal number, as shells do, so SIGKILL gives
  // 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool wait_for_file(const std::string& file) {
  // Polls every 5 ms for up to 2000 rounds, about 10 s.
  for (int i = 0; i < 2000 && !fs::exists(file); ++i) std::this_thread::sleep_for(5ms);
  return fs::exists(file);
}

bool ends_soon(pid_t pid) {
  // Up to 400 rounds of 5 ms, about 2 s.
  for (int i = 0; i < 400 && alive(pid); ++i) std::this_thread::sleep_for(5ms);
  return !alive(pid);
}

}  // namespace

// FFmpeg must not keep running and writing when the driver is stopped or killed, and the
// driver leaves no partial copy behind: only a complete one appears, under its own name.
TEST(PlaybackCopyDriver, StoppedKilledFailedAndFinishedRuns) {
  const std::string movie = qc_test::ffmpeg_fixture(
      "driver-source.mov", {"-f", "lavfi", "-i", "color=c=gray:s=64x48:r=25:d=0.4", "-c:v", "mpeg4"});
  const std::string state = qc_test::scratch_dir("driver-state");
  // The copy writes part of its output, says who it is, then waits, fails or finishes.
  const std::string start = "for a; do last=$a; done; out=${last#file:}; echo part > \"$out\"; echo $$ > '" + state +
                            "/pid.tmp'; /bin/mv '" + state + "/pid.tmp' '" + state + "/pid';";
  struct Case {
    const char* name;
    std::string copy;
    int signal;  // sent once FFmpeg runs; 0: none
    int exit;
    bool output;
  };
  // The driver is expected to exit 130 after SIGTERM or SIGHUP and 1 when the copy fails. exec
  // makes the recorded pid that of the sleep.
  const Case cases[] = {
      {"SIGTERM", start + "exec /bin/sleep 30", SIGTERM, 130, false},
      {"SIGHUP", start + "exec /bin/sleep 30", SIGHUP, 130, false},
      {"SIGKILL", start + "exec /bin/sleep 30", SIGKILL, 128 + SIGKILL, false},
      {"failure", start + "echo 'Conversion failed!' >&2; exit 1", 0, 1, false},
      {"success", start + "echo whole > \"$out\"; exit 0", 0, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the old pid file makes the wait below see only this run's file.
    fs::remove(state + "/pid");
    const FakeFfmpeg fake = fake_ffmpeg("driver-ffmpeg", c.copy);
    ScopedPath path(fake.folder);
    const std::string folder = qc_test::scratch_dir("driver-out");
    const pid_t driver = start_driver(movie, folder + "/copy.mp4");
    ASSERT_GT(driver, 0);
    ASSERT_TRUE(wait_for_file(state + "/pid"));
    const pid_t ffmpeg = read_pid(state + "/pid");
    if (c.signal != 0) ::kill(driver, c.signal);
    EXPECT_EQ(wait_exit(driver), c.exit);
    EXPECT_TRUE(ends_soon(ffmpeg)) << "FFmpeg outlived the driver";
    // After SIGKILL the driver cannot tidy up, so its folder is not checked here.
    if (c.signal == SIGKILL) continue;  // nothing of ours runs to tidy up
    if (c.output) {
      EXPECT_EQ(qc_test::names_in(folder), std::vector<std::string>{"copy.mp4"});
      std::ifstream in(folder + "/copy.mp4");
      std::string text;
      std::getline(in, text);
      EXPECT_EQ(text, "whole");
    } else {
      EXPECT_EQ(qc_test::names_in(folder), std::vector<std::string>{});
    }
  }
}

// A kill leaves the partial file behind; the next run for the same output removes it, but not
// the partial of a run still going (locked) nor another output's.
TEST(PlaybackCopyDriver, NextRunRemovesWhatAKilledRunLeft) {
  const std::string movie = qc_test::ffmpeg_fixture(
      "driver-source.mov", {"-f", "lavfi", "-i", "color=c=gray:s=64x48:r=25:d=0.4", "-c:v", "mpeg4"});
  const std::string folder = qc_test::scratch_dir("driver-leftovers");
  // A leftover is removed when its name is a dot, the output's stem, .partial-, exactly six
  // characters and the output's extension. Each kept name breaks one of these parts, or is locked.
  const std::vector<std::string> killed = {".copy.partial-AbC123.mp4", ".copy.partial-000000.mp4"};
  const std::vector<std::string> kept = {".copy.partial-Runnin.mp4", ".other.partial-AbC123.mp4",
                                         ".copy.partial-AbC12.mp4", ".copy.partial-AbC123.mov",
                                         "copy.partial-AbC123.mp4"};
  for (const auto& name : killed) std::ofstream(folder + "/" + name) << "part";
  for (const auto& name : kept) std::ofstream(folder + "/" + name) << "part";
  // Another run still writing holds its partial locked.
  const int running = ::open((folder + "/.copy.partial-Runnin.mp4").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(running, 0);
  ASSERT_EQ(::flock(running, LOCK_EX), 0);

  const FakeFfmpeg fake =
      fake_ffmpeg("driver-leftovers-ffmpeg", "for a; do last=$a; done; echo whole > \"${last#file:}\"");
  ScopedPath path(fake.folder);
  const pid_t driver = start_driver(movie, folder + "/copy.mp4");
  ASSERT_GT(driver, 0);
  EXPECT_EQ(wait_exit(driver), 0);
  ::close(running);

  std::vector<std::string> expected = {"copy.mp4",
                                       ".copy.partial-Runnin.mp4",
                                       ".other.partial-AbC123.mp4",
                                       ".copy.partial-AbC12.mp4",
                                       ".copy.partial-AbC123.mov",
                                       "copy.partial-AbC123.mp4"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(qc_test::names_in(folder), expected);
}
