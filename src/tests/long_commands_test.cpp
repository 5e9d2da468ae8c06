/*
 * These tests drive the dispatcher's long commands (opening, sample inspection, scan,
 * identification, playback preparation and saving a review) end to end through a Host that pairs a
 * FakeShell, one SharedSession and a set of MediaSteps. A test swaps single steps for wrappers
 * that change the movie on disk, throw, or cancel from a progress message, then checks the reply
 * text, the session's generation, fingerprint and keys, the temporary folder and the leftover
 * child processes. Session state lives across calls in the Host, while each call gets its own
 * worker pool and dispatcher. The fingerprint tests call the hashing function directly with an
 * injected clock. The last test pins the path-name helpers the commands use to name files.
 */
#include "commands/long_commands.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>

#include "commands/movie_paths.hpp"
#include "fake_shell.hpp"
#include "playback/media_file.hpp"
#include "qc_engine/prores/inspection.hpp"
#include "qc_engine/scan/ffmpeg.hpp"
#include "support/fixtures.hpp"
#include "temp_names.hpp"

namespace moravel_qc {
namespace {

namespace fs = std::filesystem;
using qc_engine::Json;
using test::FakeShell;

// The exact text every command replies with when the movie changed under it. Opening puts the file
// name and " — " before it. Sample inspection, scan, identification and playback reply with it
// bare.
const std::string kChanged = "The movie changed on disk. Reopen it before continuing.";

// Flattens a reply into one string so a single EXPECT_EQ covers both error and value. An error
// becomes "error: " plus its text, and a value becomes its JSON text. So a string value keeps its
// quotes, as in "\"preview-1\"", and a null value reads "null".
std::string describe(const Reply& reply) {
  return reply.is_error ? "error: " + reply.error : qc_engine::to_json_text(reply.value);
}

// A one-second ProRes movie, copied into the test's folder so that tests may change it.
std::string small_movie(const std::string& folder, const std::string& name = "clip.mov") {
  // The test source is 64x36 at 10 frames a second for one second, so 10 frames, which the scan
  // test expects. The prores_ks profile 0 is reported as "ProRes 422 Proxy". Copying with
  // overwrite lets a test change or replace its own copy without touching the shared fixture, and
  // lets a later call to small_movie restore a changed file.
  const std::string fixture = qc_test::ffmpeg_fixture(
      "hostcmd-clip.mov",
      {"-f", "lavfi", "-i", "testsrc=size=64x36:rate=10:duration=1", "-c:v", "prores_ks", "-profile:v", "0"});
  const std::string path = folder + "/" + name;
  fs::copy_file(fixture, path, fs::copy_options::overwrite_existing);
  return path;
}

// Reads the whole file in binary, so line endings such as "\r\n" come back unchanged.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Sorted so that comparisons don't depend on the order the directory lists its entries.
std::vector<std::string> files_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Children of this process still alive or unreaped.
int child_processes() {
  // Walks /proc and counts the entries whose status names this process as parent. An unreaped
  // child still has a status entry, so a child that was never waited for is counted too.
  // Non-process entries have no status file, so the stream fails and the inner loop reads nothing.
  int count = 0;
  const std::string self = std::to_string(::getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream status(entry.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      // rfind with position 0 is a prefix test. substr(5) drops "PPid:", then leading spaces and
      // tabs go, leaving just the number to compare with our pid.
      if (line.rfind("PPid:", 0) == 0) {
        std::string ppid = line.substr(5);
        ppid.erase(0, ppid.find_first_not_of(" \t"));
        if (ppid == self) ++count;
        break;
      }
    }
  }
  return count;
}

// Ways a movie changes behind the host's back.
enum class Change { Replace, Touch, Truncate };

// Replace puts a new file with the same bytes under the old name. Touch moves only the
// modification time. Truncate drops the last byte.
void change_file(const std::string& path, Change change) {
  switch (change) {
    case Change::Replace: {
      const std::string other = path + ".new";
      fs::copy_file(path, other, fs::copy_options::overwrite_existing);
      fs::rename(other, path);
      break;
    }
    case Change::Touch: {
      struct stat st {};
      ASSERT_EQ(::stat(path.c_str(), &st), 0);
      // UTIME_OMIT keeps the access time. The modification time moves one second ahead with its
      // nanoseconds kept, so the size and contents stay the same and only the time differs.
      const timespec times[2] = {{0, UTIME_OMIT}, {st.st_mtim.tv_sec + 1, st.st_mtim.tv_nsec}};
      ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
      break;
    }
    // Assumes a non-empty file: for size 0 the subtraction would wrap around to a huge size.
    case Change::Truncate: fs::resize_file(path, fs::file_size(path) - 1); break;
  }
}

// One test's world: a recording shell, the session shared by every call, and the engine steps.
// Tests replace single steps on it before a call.
struct Host {
  FakeShell shell;
  SharedSession shared;
  MediaSteps steps = MediaSteps::standard();
  std::string dir;
  std::string temp;

  explicit Host(const std::string& name) : dir(qc_test::scratch_dir("hostcmd-" + name)) {
    temp = dir + "/tmp";
    fs::create_directory(temp);
    // Captures a copy of the path, so the step doesn't refer back into the Host.
    steps.temp_folder = [t = temp] { return t; };
  }

  // Builds a fresh pool of two workers and a dispatcher for each call. Both share the Host's
  // session and shell, so a selection made by one call is seen by the next. Only the first reply
  // fulfils the promise; later replies are counted and dropped, since a promise can be set only
  // once.
  Reply call(std::string_view name, const Json& args = Json::object()) {
    WorkerPool pool(2);
    Dispatcher dispatcher(shared, shell, pool, make_long_commands(shared, shell, steps));
    std::promise<Reply> promise;
    auto future = promise.get_future();
    int replies = 0;
    EXPECT_TRUE(dispatcher.dispatch_command(name, args, [&](Reply r) {
      if (replies++ == 0) promise.set_value(std::move(r));
    }));
    // The run aborts instead of returning because the responder still holds references to this
    // call's promise and counter.
    if (future.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
      ADD_FAILURE() << name << " never replied";
      std::abort();
    }
    return future.get();
  }

  // Passing droppedPath opens that path directly, without asking the shell for a dialog.
  Reply open(const std::string& path) { return call("open_movie", {{"droppedPath", path}}); }
  // The progress target the commands send their messages to, as an object such as {"channel":1}.
  Json channel(int id = 1) { return {{"channel", id}}; }
  Reply scan(const char* method = "automatic") {
    return call("scan_movie", {{"method", method}, {"progress", channel()}});
  }
  Reply identify() { return call("identify_movie", {{"progress", channel()}}); }
  Reply playback() { return call("prepare_playback", {{"progress", channel()}}); }
  Reply save(const std::string& markdown) { return call("save_review", {{"markdown", markdown}}); }

  // The session is free when no operation holds it. Commands must release it on every path:
  // success, error, cancel and crash.
  bool free() { return !shared.lock()->operation; }
  // 0 means nothing is selected. Each successful open moves to the next generation, and the tests
  // expect the movie-N and preview-N keys to carry that number.
  uint64_t generation() {
    const auto session = shared.lock();
    return session->selected ? session->selected->generation : 0;
  }
  std::optional<std::string> stored_fingerprint() {
    const auto session = shared.lock();
    return session->selected ? session->selected->fingerprint : std::nullopt;
  }
  // Takes the shell's mutex because progress is recorded from worker threads.
  size_t sent() {
    std::lock_guard lock(shell.mutex);
    return shell.sent.size();
  }
};

// A playback copy step that writes a few bytes and reports one progress, as the engine would.
void fake_copy(MediaSteps& steps) {
  // Writes four bytes ("copy"), which the served length check expects. It reports 0.5 once, which
  // the shell records as the text "0.5". It ignores the cancel flag.
  steps.playback_copy = [](const std::string&, const std::string& output, const std::atomic<bool>&,
                           const std::function<void(double)>& progress) {
    std::ofstream(output, std::ios::binary | std::ios::trunc) << "copy";
    progress(0.5);
    return qc_engine::success();
  };
}

// sha256sum prints the 64 hex digits of the digest before the path, so the first 64 characters are
// the digest alone.
std::string sha256sum(const std::string& path) {
  const std::string out = qc_test::run_capture({"sha256sum", path});
  return out.substr(0, 64);
}

// ---- opening -------------------------------------------------------------------------------

TEST(OpenMovie, ByDialogThenByDropEachStartANewGeneration) {
  Host h("open");
  const std::string movie = small_movie(h.dir);
  h.shell.open_answer = std::optional<std::string>(movie);

  // No path is given, so the command asks the shell's dialog, which answers with the copied movie.
  const Reply first = h.call("open_movie");
  ASSERT_FALSE(first.is_error) << first.error;
  ASSERT_EQ(h.shell.dialogs.size(), 1u);
  EXPECT_EQ(h.shell.dialogs[0].title, "Open a movie for inspection");
  EXPECT_EQ(h.shell.dialogs[0].filter_name, "QuickTime and MP4 movies");
  EXPECT_EQ(h.shell.dialogs[0].extensions, (std::vector<std::string>{"mov", "mp4", "m4v"}));
  EXPECT_FALSE(h.shell.dialogs[0].default_name.has_value());
  std::vector<std::string> keys;
  for (const auto& [key, value] : first.value.items()) keys.push_back(key);
  // The keys are compared in order, so the reply object keeps the order the command inserted them
  // in.
  EXPECT_EQ(keys, (std::vector<std::string>{"inspection", "ffmpegAvailable", "playbackKey"}));
  EXPECT_EQ(first.value["inspection"]["fileName"], "clip.mov");
  EXPECT_EQ(first.value["inspection"]["video"]["profile"], "ProRes 422 Proxy");
  EXPECT_EQ(first.value["ffmpegAvailable"], qc_engine::scan::ffmpeg_available());
  EXPECT_EQ(first.value["playbackKey"], "movie-1");

  const Reply second = h.open(movie);
  ASSERT_FALSE(second.is_error) << second.error;
  EXPECT_EQ(second.value["playbackKey"], "movie-2");
  EXPECT_EQ(h.shell.dialogs.size(), 1u) << "a dropped path shows no dialog";
  EXPECT_TRUE(h.free());
  const auto session = h.shared.lock();
  EXPECT_EQ(session->movie, movie);
  // Reopening retires the first generation's key, so it no longer finds any media.
  EXPECT_EQ(session->media_for_key("movie-1"), nullptr);
  EXPECT_NE(session->media_for_key("movie-2"), nullptr);
}

TEST(OpenMovie, ACancelledDialogRepliesNullAndKeepsTheSelection) {
  Host h("open-cancel");
  fake_copy(h.steps);
  const std::string movie = small_movie(h.dir);
  ASSERT_FALSE(h.open(movie).is_error);
  ASSERT_FALSE(h.identify().is_error);
  // Builds a full selection (opening, fingerprint and playback copy) so that each part can be
  // checked to survive the cancelled and failed dialogs below.
  ASSERT_EQ(describe(h.playback()), "\"preview-1\"");

  // open_answer is again the empty optional left by the default, which stands for a cancelled
  // dialog.
  const Reply cancelled = h.call("open_movie");
  EXPECT_FALSE(cancelled.is_error);
  EXPECT_TRUE(cancelled.value.is_null());
  EXPECT_EQ(h.generation(), 1u);
  EXPECT_TRUE(h.stored_fingerprint().has_value());
  EXPECT_EQ(describe(h.playback()), "\"preview-1\"");
  EXPECT_TRUE(h.free());

  h.shell.open_answer = qc_engine::fail("The chosen location is not a local file.");
  EXPECT_EQ(describe(h.call("open_movie")), "error: The chosen location is not a local file.");
  EXPECT_EQ(h.generation(), 1u);
  EXPECT_TRUE(h.free());
}

TEST(OpenMovie, WhileAnotherOperationRunsIsRefusedWithoutADialog) {
  Host h("open-busy");
  const CancelFlag flag = make_cancel_flag();
  // A scan is installed by hand, so the session looks busy without any work running.
  h.shared.lock()->operation = Operation::scan(flag);
  h.shell.open_answer = std::optional<std::string>(small_movie(h.dir));
  EXPECT_EQ(describe(h.call("open_movie")), "error: An inspection is already in progress.");
  EXPECT_EQ(describe(h.open("/nowhere.mov")), "error: An inspection is already in progress.");
  // Both the dialog and the dropped-path forms are refused before any dialog is shown, and the
  // scan keeps the session.
  EXPECT_TRUE(h.shell.dialogs.empty());
  EXPECT_EQ(h.shared.lock()->operation->kind, Operation::Kind::Scan);
  EXPECT_EQ(h.generation(), 0u);
}

TEST(OpenMovie, RefusesDroppedPathsThatAreNoAbsoluteRegularFile) {
  Host h("open-dropped");
  const std::string notes = h.dir + "/notes.txt";
  std::ofstream(notes) << "not a movie";
  fs::create_directory(h.dir + "/folder.mov");
  const std::string movie = small_movie(h.dir);
  const struct {
    std::string path;
    std::string error;  // whole text, or a prefix when it ends in "…"
  } cases[] = {
      {"clip.mov", "Opening the movie for playback: The dropped path is not an absolute file path."},
      {"./clip.mov", "Opening the movie for playback: The dropped path is not an absolute file path."},
      {"", "Opening the movie for playback: The dropped path is not an absolute file path."},
      {movie + std::string("\0.txt", 5),
       "Opening the movie for playback: The dropped path is not an absolute file path."},
      {h.dir + "/folder.mov", "Opening the movie for playback: Playback requires a regular movie file."},
      {h.dir + "/missing.mov", "Opening the movie for playback: No such file or directory"},
      {"/dev/null", "Opening the movie for playback: Playback requires a regular movie file."},
      {notes, "notes.txt — …"},
  };
  for (const auto& c : cases) {
    const Reply reply = h.open(c.path);
    ASSERT_TRUE(reply.is_error) << c.path;
    // The ellipsis is three bytes in UTF-8, so size() - 3 strips it. For "notes.txt — …" the reply
    // must start with "notes.txt — " and be longer than the pattern, so some reason follows the
    // dash.
    if (c.error.size() > 3 && c.error.compare(c.error.size() - 3, 3, "…") == 0) {
      EXPECT_EQ(reply.error.rfind(c.error.substr(0, c.error.size() - 3), 0), 0u) << reply.error;
      EXPECT_GT(reply.error.size(), c.error.size());
    } else {
      EXPECT_EQ(reply.error, c.error) << c.path;
    }
    EXPECT_TRUE(h.free());
    // A refused path neither starts a new generation nor keeps the session.
    EXPECT_EQ(h.generation(), 0u);
  }
}

TEST(OpenMovie, ReopeningDropsTheOldKeysFingerprintAndPlaybackCopy) {
  Host h("reopen");
  fake_copy(h.steps);
  const std::string movie = small_movie(h.dir);
  ASSERT_FALSE(h.open(movie).is_error);
  ASSERT_FALSE(h.identify().is_error);
  ASSERT_EQ(describe(h.playback()), "\"preview-1\"");
  ASSERT_EQ(files_in(h.temp).size(), 1u);
  EXPECT_EQ(files_in(h.temp)[0].rfind("moravel-qc-playback-", 0), 0u);

  // A reply still reading the old copy keeps it until it lets go.
  std::shared_ptr<MediaFile> reading;
  // Holding the shared pointer stands in for a reply still streaming the old copy. The file must
  // outlive the reopening until this pointer is released.
  reading = h.shared.lock()->media_for_key("preview-1");
  // The reply starts with "{", so the open succeeded and replied with an object.
  ASSERT_EQ(describe(h.open(movie)).substr(0, 1), "{");
  EXPECT_EQ(h.generation(), 2u);
  EXPECT_FALSE(h.stored_fingerprint().has_value());
  {
    const auto session = h.shared.lock();
    EXPECT_EQ(session->media_for_key("preview-1"), nullptr);
    EXPECT_EQ(session->media_for_key("preview-2"), nullptr);
    EXPECT_EQ(session->media_for_key("movie-1"), nullptr);
  }
  EXPECT_EQ(files_in(h.temp).size(), 1u);
  reading.reset();
  EXPECT_TRUE(files_in(h.temp).empty());
  // The new copy is keyed by the new generation, 2.
  EXPECT_EQ(describe(h.playback()), "\"preview-2\"");
}

TEST(OpenMovie, AFileChangedDuringTheInspectionIsNamedAndNotInstalled) {
  for (const Change change : {Change::Replace, Change::Touch, Change::Truncate}) {
    Host h("open-changed");
    const std::string movie = small_movie(h.dir, "changing.mov");
    // Keeps the original step by value. Calling the member inside the wrapper would call the
    // wrapper itself.
    const auto inspect = h.steps.open_inspection;
    h.steps.open_inspection = [&, inspect](const std::string& path) {
      auto result = inspect(path);
      change_file(path, change);
      return result;
    };
    // The inspection itself succeeds, but the file changed before the result was installed. The
    // reply names the file, and the selection stays at generation 0.
    EXPECT_EQ(describe(h.open(movie)), "error: changing.mov — " + kChanged);
    EXPECT_EQ(h.generation(), 0u);
    EXPECT_TRUE(h.free());
  }
}

// ---- sample inspection ---------------------------------------------------------------------

TEST(InspectSamples, NeedsAMovieReadsStillsAndReportsAChangeWithoutAName) {
  Host h("samples");
  EXPECT_EQ(describe(h.call("inspect_samples")), "error: Open a movie first.");
  const std::string movie = small_movie(h.dir);
  ASSERT_FALSE(h.open(movie).is_error);

  const Reply reply = h.call("inspect_samples");
  ASSERT_FALSE(reply.is_error) << reply.error;
  EXPECT_EQ(reply.value["fileName"], "clip.mov");
  EXPECT_FALSE(reply.value["video"]["samples"].empty());
  EXPECT_TRUE(h.free());

  change_file(movie, Change::Touch);
  // Unlike opening, the reply carries no file name here.
  EXPECT_EQ(describe(h.call("inspect_samples")), "error: " + kChanged);
  EXPECT_TRUE(h.free());
}

// ---- scan and identification ---------------------------------------------------------------

TEST(ScanMovie, RepliesTheReportWithTheFingerprintStoredForThisOpening) {
  Host h("scan");
  EXPECT_EQ(describe(h.scan()), "error: Open a movie first.");
  // A refused scan sends no progress.
  EXPECT_EQ(h.sent(), 0u);
  const std::string movie = small_movie(h.dir);
  ASSERT_FALSE(h.open(movie).is_error);

  const Reply before = h.scan();
  ASSERT_FALSE(before.is_error) << before.error;
  std::vector<std::string> keys;
  for (const auto& [key, value] : before.value.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"report", "fingerprint"}));
  EXPECT_EQ(before.value["report"]["frames"], 10);
  // The fingerprint is null until identify_movie has run for this opening.
  EXPECT_TRUE(before.value["fingerprint"].is_null());
  EXPECT_GT(h.sent(), 0u);
  EXPECT_TRUE(Json::parse(h.shell.sent.front().text).contains("scannedSeconds"));

  const Reply identified = h.identify();
  ASSERT_FALSE(identified.is_error) << identified.error;
  EXPECT_EQ(identified.value, sha256sum(movie));
  EXPECT_EQ(h.stored_fingerprint(), sha256sum(movie));
  // Once stored, the fingerprint comes back with every later scan of the same opening.
  EXPECT_EQ(h.scan().value["fingerprint"], sha256sum(movie));

  // Reopening the same unchanged file still clears the fingerprint: it belongs to an opening, not
  // to the path.
  ASSERT_FALSE(h.open(movie).is_error);
  EXPECT_TRUE(h.scan().value["fingerprint"].is_null());
}

TEST(LongCommands, AMovieChangedDuringTheWorkDiscardsTheResult) {
  for (const Change change : {Change::Replace, Change::Touch, Change::Truncate}) {
    // The change's number goes into the name so each kind of change gets a scratch folder of its
    // own.
    Host h("changed-" + std::to_string(int(change)));
    const std::string movie = small_movie(h.dir);
    ASSERT_FALSE(h.open(movie).is_error);
    const auto scan = h.steps.scan;
    h.steps.scan = [&, scan](const std::string& path, const qc_engine::prores::Inspection& inspection,
                             qc_engine::scan::ScanMethod method, const std::atomic<bool>& cancel,
                             const qc_engine::scan::ProgressCallback& progress) {
      // Runs the real scan to the end and only then changes the file. The outcome is sound, but it
      // must still be discarded.
      auto outcome = scan(path, inspection, method, cancel, progress);
      EXPECT_TRUE(outcome.ok() && outcome->has_value()) << "the scan itself finished";
      change_file(path, change);
      return outcome;
    };
    EXPECT_EQ(describe(h.scan()), "error: " + kChanged);
    EXPECT_TRUE(h.free());

    // small_movie overwrites the changed clip.mov with the fixture again, so identification starts
    // from an unchanged movie.
    ASSERT_FALSE(h.open(small_movie(h.dir)).is_error);
    const auto digest = h.steps.fingerprint;
    h.steps.fingerprint = [&, digest](const std::string& path, const std::atomic<bool>& cancel,
                                      const FingerprintProgress& progress) {
      auto result = digest(path, cancel, progress);
      change_file(path, change);
      return result;
    };
    EXPECT_EQ(describe(h.identify()), "error: " + kChanged);
    // The digest was computed, but it is not stored for a changed movie.
    EXPECT_FALSE(h.stored_fingerprint().has_value());
    EXPECT_TRUE(h.free());
  }
}

TEST(LongCommands, CancelRepliesNullLeavesNoChildAndFreesTheSession) {
  Host h("cancel");
  const std::string movie = small_movie(h.dir);
  ASSERT_FALSE(h.open(movie).is_error);

  // The first progress message of each run cancels it through the page's cancel command.
  h.shell.on_send = [&](const std::string&) { cancel_scan(h.shared); };
  // A cancelled run replies null, not an error. No child process may be left behind, either alive
  // or unreaped.
  EXPECT_EQ(describe(h.scan("compatibility")), "null");
  EXPECT_EQ(child_processes(), 0);
  EXPECT_TRUE(h.free());

  // The same cancel_scan call also stops identification, as the null reply shows, and no partial
  // fingerprint is stored.
  EXPECT_EQ(describe(h.identify()), "null");
  EXPECT_FALSE(h.stored_fingerprint().has_value());
  EXPECT_TRUE(h.free());

  // A page that went away stops the work the same way.
  h.shell.on_send = nullptr;
  // With page_gone set, send_progress returns false, and the commands stop just as they do on a
  // cancel.
  h.shell.page_gone = true;
  EXPECT_EQ(describe(h.scan("automatic")), "null");
  EXPECT_EQ(describe(h.identify()), "null");
  EXPECT_TRUE(h.free());
}

TEST(LongCommands, ACrashInTheWorkBecomesTheCommandsTextAndFreesTheSession) {
  Host h("crash");
  const std::string movie = small_movie(h.dir);
  ASSERT_FALSE(h.open(movie).is_error);
  // Takes any arguments, so one throwing lambda fits both the sample inspection and the opening
  // steps. The explicit return type gives it the result type both steps expect.
  const auto boom = [](auto&&...) -> qc_engine::Result<qc_engine::prores::Inspection> {
    throw std::runtime_error("boom");
  };
  h.steps.sample_inspection = boom;
  // The exception's text follows a prefix that names the command that failed.
  EXPECT_EQ(describe(h.call("inspect_samples")), "error: The sample inspection stopped unexpectedly: boom");
  h.steps.scan = [](auto&&...) -> qc_engine::scan::ScanOutcome { throw std::runtime_error("boom"); };
  EXPECT_EQ(describe(h.scan()), "error: The scan stopped unexpectedly: boom");
  h.steps.fingerprint = [](auto&&...) -> qc_engine::Result<std::optional<std::string>> {
    throw std::runtime_error("boom");
  };
  EXPECT_EQ(describe(h.identify()), "error: File identification stopped unexpectedly: boom");
  h.steps.playback_copy = [](auto&&...) -> qc_engine::Status { throw std::runtime_error("boom"); };
  EXPECT_EQ(describe(h.playback()), "error: Playback preparation stopped unexpectedly: boom");
  // A crashed copy step leaves no temporary file behind.
  EXPECT_TRUE(files_in(h.temp).empty());
  h.steps.open_inspection = boom;
  EXPECT_EQ(describe(h.open(movie)), "error: Opening the movie stopped unexpectedly: boom");
  // A crash while opening keeps the earlier selection at generation 1.
  EXPECT_EQ(h.generation(), 1u);
  EXPECT_TRUE(h.free());
}

// ---- playback copy -------------------------------------------------------------------------

TEST(PreparePlayback, KeepsTheCopyAndReturnsItsKeyAgainWithoutWork) {
  Host h("playback");
  fake_copy(h.steps);
  EXPECT_EQ(describe(h.playback()), "error: Open a movie first.");
  ASSERT_FALSE(h.open(small_movie(h.dir)).is_error);

  EXPECT_EQ(describe(h.playback()), "\"preview-1\"");
  // Exactly one progress message, the single 0.5 from fake_copy.
  ASSERT_EQ(h.shell.sent.size(), 1u);
  EXPECT_EQ(h.shell.sent[0].text, "0.5");
  const auto copy = files_in(h.temp);
  ASSERT_EQ(copy.size(), 1u);
  // The name has the length of the template, whose six X's are replaced by generated characters.
  EXPECT_EQ(copy[0].size(), std::string("moravel-qc-playback-XXXXXX.mp4").size());
  struct stat st {};
  ASSERT_EQ(::stat((h.temp + "/" + copy[0]).c_str(), &st), 0);
  // The copy is readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  {
    const auto served = h.shared.lock()->media_for_key("preview-1");
    ASSERT_NE(served, nullptr);
    EXPECT_EQ(served->mime(), "video/mp4");
    EXPECT_EQ(served->len(), 4u);
  }

  // Even while a scan holds the session, with no work and no message.
  h.shared.lock()->operation = Operation::scan(make_cancel_flag());
  // Calling an empty std::function throws, so the reply below shows the step was never run: the
  // kept copy's key comes back even while a scan holds the session.
  h.steps.playback_copy = nullptr;
  EXPECT_EQ(describe(h.playback()), "\"preview-1\"");
  EXPECT_EQ(h.sent(), 1u);
  EXPECT_EQ(h.shared.lock()->operation->kind, Operation::Kind::Scan);
}

TEST(PreparePlayback, MakesARealCopyOrStopsFfmpegWhenCancelled) {
  if (!qc_engine::scan::ffmpeg_available()) GTEST_SKIP() << "no ffmpeg";
  Host h("playback-real");
  ASSERT_FALSE(h.open(small_movie(h.dir)).is_error);

  // Whenever the cancel lands (first report or after FFmpeg ended), nothing stays behind.
  h.shell.on_send = [&](const std::string&) { cancel_playback_preparation(h.shared); };
  EXPECT_EQ(describe(h.playback()), "null");
  EXPECT_EQ(child_processes(), 0);
  EXPECT_TRUE(files_in(h.temp).empty());
  EXPECT_TRUE(h.free());

  h.shell.on_send = nullptr;
  const Reply made = h.playback();
  ASSERT_FALSE(made.is_error) << made.error;
  EXPECT_EQ(made.value, "preview-1");
  ASSERT_EQ(files_in(h.temp).size(), 1u);
  // Opens the result with the engine's own inspection to show the copy was really re-encoded to
  // H.264.
  const auto copy = qc_engine::prores::open(h.temp + "/" + files_in(h.temp)[0]);
  ASSERT_TRUE(copy.ok()) << copy.error();
  ASSERT_TRUE(copy->video.has_value());
  EXPECT_EQ(copy->video->profile, "H.264");
}

TEST(PreparePlayback, FailuresAndCancelsLeaveNoCopy) {
  Host h("playback-fail");
  const std::string movie = small_movie(h.dir);
  ASSERT_FALSE(h.open(movie).is_error);

  // Cancelled during the copy, or after it finished but before the host looked.
  h.shell.on_send = [&](const std::string&) { cancel_playback_preparation(h.shared); };
  // finished=false cancels through the first progress report while the copy runs. finished=true
  // cancels after the step wrote its output but before it returned success. Both must reply null
  // and remove the file.
  for (const bool finished : {false, true}) {
    h.steps.playback_copy = [&, finished](const std::string&, const std::string& output,
                                          const std::atomic<bool>& cancel,
                                          const std::function<void(double)>& progress) {
      std::ofstream(output) << "copy";
      if (finished) {
        cancel_playback_preparation(h.shared);
      } else {
        progress(0.25);
        // cancel_playback_preparation sets the step's flag before progress returns, so the step
        // can stop at once.
        EXPECT_TRUE(cancel.load());
      }
      return qc_engine::success();
    };
    EXPECT_EQ(describe(h.playback()), "null");
    EXPECT_TRUE(files_in(h.temp).empty());
    EXPECT_TRUE(h.free());
  }
  h.shell.on_send = nullptr;

  h.steps.playback_copy = [](auto&&...) { return qc_engine::Status(qc_engine::fail("No video track found.")); };
  // The engine's error text passes through unchanged, and the partial copy is removed.
  EXPECT_EQ(describe(h.playback()), "error: No video track found.");
  EXPECT_TRUE(files_in(h.temp).empty());

  // The movie changed while the copy was made: the check wins over the engine's result.
  h.steps.playback_copy = [&](const std::string& path, auto&&...) {
    change_file(path, Change::Touch);
    return qc_engine::Status(qc_engine::fail("No video track found."));
  };
  EXPECT_EQ(describe(h.playback()), "error: " + kChanged);
  EXPECT_TRUE(files_in(h.temp).empty());

  // No temporary folder: its text comes first, even for a changed movie.
  const std::string missing = h.dir + "/gone";
  h.steps.temp_folder = [missing] { return missing; };
  // The temporary name's generated part can't be known in advance, so the expected text is given
  // as the parts before and after it. Creating the file fails before any change check is made.
  EXPECT_PRED3(random_between, describe(h.playback()),
               "error: Creating a temporary playback file: No such file or directory at path \"" + missing +
                   "/moravel-qc-playback-",
               ".mp4\"");
  EXPECT_TRUE(h.free());
  // After every failure above, no playback key is left in the session.
  EXPECT_FALSE(h.shared.lock()->existing_playback_key().has_value());
}

// ---- fingerprint ---------------------------------------------------------------------------

TEST(Fingerprint, EqualsSha256sumForEmptyOddAndLargeSparseFiles) {
  const std::string dir = qc_test::scratch_dir("hostcmd-fingerprint");
  const struct {
    const char* name;
    uint64_t size;
    bool sparse;
  } cases[] = {{"empty", 0, false}, {"odd", 3 * 1024 * 1024 + 5, false}, {"sparse", 1ull << 30, true}};
  for (const auto& c : cases) {
    const std::string path = dir + "/" + c.name;
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      // The byte pattern changes both from byte to byte and from one 4096-byte block to the next,
      // so a block read twice or skipped changes the digest.
      for (uint64_t i = 0; !c.sparse && i < c.size; ++i) out.put(char((i * 7 + i / 4096) & 0xFF));
    }
    if (c.sparse) {
      fs::resize_file(path, c.size);
      // Writes "middle" at the halfway point, 512 MiB in, so the sparse file isn't all zeros.
      std::fstream(path, std::ios::in | std::ios::out | std::ios::binary).seekp(c.size / 2) << "middle";
    }
    std::atomic<bool> cancel{false};
    std::vector<double> sent;
    // A clock that stands still: however slow the machine, no 200 ms pass between reads.
    const auto still = [] { return std::chrono::steady_clock::time_point{}; };
    const auto digest = fingerprint(
        path, cancel, [&](double p) { sent.push_back(p); }, still);
    ASSERT_TRUE(digest.ok()) << digest.error();
    ASSERT_TRUE(digest->has_value());
    EXPECT_EQ(**digest, sha256sum(path)) << c.name;
    ASSERT_FALSE(sent.empty());
    // The first message is always 0, sent before any read.
    EXPECT_EQ(sent.front(), 0.0);
    for (size_t i = 1; i < sent.size(); ++i) {
      EXPECT_GE(sent[i], sent[i - 1]);
      EXPECT_LE(sent[i], 100.0);
    }
    EXPECT_EQ(sent.size(), 1u) << "without 200 ms passing only the first 0 is sent";
    fs::remove(path);
  }
}

// The messages follow the injected clock: with 100 ms passing per read of 1 MiB, every
// second read sends its percentage.
TEST(Fingerprint, SendsAtMostOnePercentageEvery200Milliseconds) {
  const std::string dir = qc_test::scratch_dir("hostcmd-fingerprint-pace");
  const std::string path = dir + "/movie";
  // The comma expression first creates the empty file, then yields the path, which is resized to 8
  // MiB, eight reads of 1 MiB.
  fs::resize_file((std::ofstream(path), path), 8 << 20);
  std::atomic<bool> cancel{false};
  std::vector<double> sent;
  auto at = std::chrono::steady_clock::time_point{};
  const auto ticking = [&at] { return at += std::chrono::milliseconds(100); };
  const auto digest = fingerprint(
      path, cancel, [&](double p) { sent.push_back(p); }, ticking);
  ASSERT_TRUE(digest.ok()) << digest.error();
  // Each clock call adds 100 ms. With eight reads, every second read sends: after read 2, 2/8 =
  // 25%, then 50, 75 and 100 after reads 4, 6 and 8.
  EXPECT_EQ(sent, (std::vector<double>{0.0, 25.0, 50.0, 75.0, 100.0}));
}

TEST(Fingerprint, StopsBeforeTheNextReadWhenCancelledAndReportsReadErrors) {
  const std::string dir = qc_test::scratch_dir("hostcmd-fingerprint-cancel");
  const std::string path = dir + "/movie";
  fs::resize_file((std::ofstream(path), path), 4 << 20);
  std::atomic<bool> cancel{false};
  int sent = 0;
  // The default clock is used. The first message, the 0 sent before any read, sets the cancel
  // flag.
  const auto stopped = fingerprint(path, cancel, [&](double) {
    ++sent;
    cancel = true;  // as a failed send does
  });
  ASSERT_TRUE(stopped.ok());
  // A cancel is not an error: the result is ok but holds no digest, and only that first message
  // went out.
  EXPECT_FALSE(stopped->has_value());
  EXPECT_EQ(sent, 1);

  cancel = false;
  // Failures to read come back as the system's error text, with no prefix.
  EXPECT_EQ(fingerprint(dir + "/missing", cancel, [](double) {}).error(), "No such file or directory");
  EXPECT_EQ(fingerprint(dir, cancel, [](double) {}).error(), "Is a directory");
}

// ---- saving a review -----------------------------------------------------------------------

TEST(SaveReview, ProposesTheMovieStemAndInsistsOnMarkdown) {
  Host h("save");
  h.shell.save_answer = std::optional<std::string>(h.dir + "/x.md");
  // A save with nothing open is refused before any dialog is shown.
  EXPECT_EQ(describe(h.save("# QC")), "error: Open a movie first.");
  EXPECT_TRUE(h.shell.dialogs.empty());

  const struct {
    const char* movie;
    const char* proposed;
  } names[] = {{"clip.final.mov", "clip.final-qc.md"},
               {"clip", "clip-qc.md"},
               {".hidden", ".hidden-qc.md"},
               {"trailing.", "trailing-qc.md"}};
  for (const auto& n : names) {
    const std::string movie = small_movie(h.dir, n.movie);
    ASSERT_FALSE(h.open(movie).is_error) << n.movie;
    // The empty optional stands for a cancelled save dialog, which replies false rather than an
    // error.
    h.shell.save_answer = std::optional<std::string>{};
    EXPECT_EQ(describe(h.save("# QC")), "false");
    ASSERT_FALSE(h.shell.dialogs.empty());
    const FileDialog& dialog = h.shell.dialogs.back();
    EXPECT_EQ(dialog.title, "Save QC review");
    EXPECT_EQ(dialog.filter_name, "Markdown");
    EXPECT_EQ(dialog.extensions, std::vector<std::string>{"md"});
    EXPECT_EQ(dialog.default_name, n.proposed) << n.movie;
  }

  const struct {
    const char* chosen;
    bool accepted;
  } chosen[] = {{"Review.MD", true}, {"review.md", true},      {"a.b.Md", true},     {"review", false},
                {".md", false},      {"review.md.txt", false}, {"review.mdx", false}};
  for (const auto& c : chosen) {
    const std::string target = h.dir + "/" + c.chosen;
    h.shell.save_answer = std::optional<std::string>(target);
    const Reply reply = h.save("# QC\r\n");
    if (c.accepted) {
      EXPECT_EQ(describe(reply), "true") << c.chosen;
      // The text is written byte for byte, "\r\n" included.
      EXPECT_EQ(read_text(target), "# QC\r\n");
      struct stat st {};
      ASSERT_EQ(::stat(target.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u) << c.chosen;
    } else {
      EXPECT_EQ(describe(reply), "error: Choose a .md filename for the review.") << c.chosen;
      // A refused name creates no file at all.
      EXPECT_FALSE(fs::exists(target));
    }
  }

  h.shell.save_answer = qc_engine::fail("The chosen location is not a local file.");
  EXPECT_EQ(describe(h.save("x")), "error: The chosen location is not a local file.");
}

TEST(SaveReview, ReplacesWholeOrLeavesTheOldFileAndNoTemporaryFile) {
  Host h("save-replace");
  ASSERT_FALSE(h.open(small_movie(h.dir)).is_error);
  const std::string folder = h.dir + "/reviews";
  fs::create_directory(folder);
  const std::string target = folder + "/clip-qc.md";
  h.shell.save_answer = std::optional<std::string>(target);

  // A long review is first replaced by a short one. Finding only "new" afterwards shows the old
  // bytes don't linger, and an empty review leaves an empty file.
  ASSERT_EQ(describe(h.save(std::string(10000, 'o'))), "true");
  ASSERT_EQ(describe(h.save("new")), "true");
  EXPECT_EQ(read_text(target), "new");
  ASSERT_EQ(describe(h.save("")), "true");
  EXPECT_TRUE(read_text(target).empty());
  // Only the review remains: no temporary file is left in the folder.
  EXPECT_EQ(files_in(folder), std::vector<std::string>{"clip-qc.md"});

  // A target the rename cannot replace (a folder holding the old review).
  const std::string blocked = folder + "/blocked.md";
  fs::create_directory(blocked);
  std::ofstream(blocked + "/old") << "old";
  h.shell.save_answer = std::optional<std::string>(blocked);
  const Reply refused = h.save("new review");
  ASSERT_TRUE(refused.is_error);
  // The text is written to a temporary file first and then renamed over the target. A folder can't
  // be replaced that way, so the folder and its contents stay as they were.
  EXPECT_EQ(refused.error, "failed to persist temporary file: Is a directory");
  EXPECT_EQ(files_in(folder), (std::vector<std::string>{"blocked.md", "clip-qc.md"}));
  EXPECT_EQ(files_in(blocked), std::vector<std::string>{"old"});

  // A folder that cannot take the temporary file.
  const std::string missing = h.dir + "/missing/review.md";
  h.shell.save_answer = std::optional<std::string>(missing);
  // The temporary file is created next to the target under a ".tmp" prefix, so a missing folder
  // fails at that path.
  EXPECT_PRED3(random_between, describe(h.save("x")),
               "error: No such file or directory at path \"" + h.dir + "/missing/.tmp", "\"");
  // Root ignores permission bits, so the read-only folder would not refuse anything.
  if (::geteuid() != 0) {
    const std::string locked = h.dir + "/locked";
    fs::create_directory(locked);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    h.shell.save_answer = std::optional<std::string>(locked + "/review.md");
    EXPECT_PRED3(random_between, describe(h.save("x")), "error: Permission denied at path \"" + locked + "/.tmp", "\"");
    // The failed creation leaves nothing in the locked folder.
    EXPECT_TRUE(files_in(locked).empty());
  }
  EXPECT_TRUE(h.free());
}

// ---- path names ----------------------------------------------------------------------------

TEST(MoviePaths, NamesStemsExtensionsAndParents) {
  const struct {
    const char* path;
    const char* name;  // nullptr: none
    const char* stem;
    const char* extension;
    const char* parent;
  } cases[] = {
      {"/m/clip.final.mov", "clip.final.mov", "clip.final", "mov", "/m"},
      {"/m/clip.mov/", "clip.mov", "clip", "mov", "/m"},
      {"/m//clip.mov/.", "clip.mov", "clip", "mov", "/m"},
      {"/m/.md", ".md", ".md", nullptr, "/m"},
      {"/m/a..md", "a..md", "a.", "md", "/m"},
      {"/m/trail.", "trail.", "trail", "", "/m"},
      {"/x.md", "x.md", "x", "md", "/"},
      {"x.md", "x.md", "x", "md", ""},
      {"/", nullptr, nullptr, nullptr, nullptr},
      {"/m/..", nullptr, nullptr, nullptr, nullptr},
      {".", nullptr, nullptr, nullptr, nullptr},
      {"", nullptr, nullptr, nullptr, nullptr},
  };
  const auto text = [](const auto& v) { return v ? std::string(*v) : std::string("<none>"); };
  for (const auto& c : cases) {
    const auto want = [](const char* s) { return s ? std::string(s) : std::string("<none>"); };
    EXPECT_EQ(text(file_name_of(c.path)), want(c.name)) << c.path;
    EXPECT_EQ(text(file_stem_text(c.path)), want(c.stem)) << c.path;
    EXPECT_EQ(text(extension_of(c.path)), want(c.extension)) << c.path;
    EXPECT_EQ(text(parent_of(c.path)), want(c.parent)) << c.path;
  }
  // With no file name to show, the display falls back to the whole path.
  EXPECT_EQ(display_name("/m/.."), "/m/..");
  // The valid two-byte sequence is kept, and the lone invalid byte becomes the three-byte
  // replacement character EF BF BD.
  EXPECT_EQ(display_name("/m/caf\xC3\xA9\xFF.mov"), "caf\xC3\xA9\xEF\xBF\xBD.mov");
  // One replacement per maximal invalid subpart.
  EXPECT_EQ(lossy_text("a\xE2\x82"
                       "b\xF0\x9F\x98"),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
  // No prefix of these bytes starts a valid sequence, so each byte is its own invalid subpart:
  // three bytes in, three replacements out.
  EXPECT_EQ(lossy_text("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  // Likewise, each of the two bytes is replaced separately, giving two replacements.
  EXPECT_EQ(lossy_text("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace moravel_qc
