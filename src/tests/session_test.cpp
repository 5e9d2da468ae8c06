/*
 * Tests the shared session record that commands claim before they work: a lock guard over one
 * current operation, the selected movie, and its playback copy. Each table case builds a World in
 * a named State with enter, runs one Command through attempt, and checks both the outcome and the
 * operation record against a row. Other tests cover four behaviours: a cancel waits for the lock
 * holder, a claim is freed when its work throws or unwinds, a fingerprint survives a cancelled
 * identification but not a new opening, and each opening starts a new generation whose keys
 * replace the old ones.
 */
#include "session.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <type_traits>

#include "commands/dispatcher.hpp"
#include "commands/worker_pool.hpp"
#include "playback/media_file.hpp"
#include "support/fixtures.hpp"

namespace moravel_qc {
namespace {

namespace fs = std::filesystem;
using Kind = Operation::Kind;

// Writes a tiny file into dir and opens it. EXPECT is used rather than ASSERT because gtest's
// ASSERT macros only work in functions that return void.
std::shared_ptr<MediaFile> small_media(const std::string& dir, const std::string& name) {
  const std::string path = dir + "/" + name;
  std::ofstream(path) << "movie bytes";
  auto opened = MediaFile::open(path);
  EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.error());
  return std::shared_ptr<MediaFile>(std::move(opened).value());
}

enum class State {
  Empty,         // before any opening
  FirstOpening,  // the first opening's dialog is up
  Idle,          // a movie is open, nothing runs
  Reopening,     // a movie is open and another opening runs
  // Scanning, Identifying and Preparing each hold an operation built on w.running_flag, so a
  // cancel that reaches the running work shows up as that flag being set.
  Scanning,
  Identifying,
  Preparing,
  ScanningWithCopy  // a playback copy exists and a scan runs
};

// The order must match the columns of each Row's outcome array; kCommands (7) sizes that array and
// bounds the loop over commands.
enum Command {
  OpenMovie,
  InspectSamples,
  ScanMovie,
  IdentifyMovie,
  PreparePlayback,
  CancelScan,
  CancelPlayback,
  kCommands
};

// One World is made fresh for every state and command pair. media and copy keep the installed
// files alive so attempt can compare the share's pointer with them.
struct World {
  SharedSession shared;
  CancelFlag running_flag = make_cancel_flag();
  std::shared_ptr<MediaFile> media;
  std::shared_ptr<MediaFile> copy;
};

// Builds the state in a fixed order under one lock: selection first, then the playback copy, then
// the operation record. FirstOpening and Reopening hold the same open operation and differ only in
// whether a movie was installed before it.
void enter(World& w, State state, const std::string& dir) {
  auto s = w.shared.lock();
  if (state != State::Empty && state != State::FirstOpening) {
    w.media = small_media(dir, "movie.mov");
    s->install_selection(dir + "/movie.mov", w.media, [] { return true; });
  }
  if (state == State::ScanningWithCopy) {
    w.copy = small_media(dir, "copy.mp4");
    // The first copy stored in a session is keyed "preview-1", which is why the ScanningWithCopy
    // row expects that text from PreparePlayback.
    s->store_playback(w.copy);
  }
  switch (state) {
    case State::FirstOpening:
    case State::Reopening: s->operation = Operation::open(); break;
    case State::Scanning:
    case State::ScanningWithCopy: s->operation = Operation::scan(w.running_flag); break;
    case State::Identifying: s->operation = Operation::identify(w.running_flag); break;
    case State::Preparing: s->operation = Operation::playback(w.running_flag); break;
    default: break;
  }
}

// What each command does to the session: "claimed", an error text, a key or a reply.
std::string attempt(World& w, Command command) {
  // The cancels take the lock themselves.
  if (command == CancelScan) return cancel_scan(w.shared) ? "true" : "false";
  // cancel_playback_preparation returns nothing, so the outcome is the fixed text "null"; whether
  // it reached the work is only visible through running_flag.
  if (command == CancelPlayback) {
    cancel_playback_preparation(w.shared);
    return "null";
  }
  // The guard is held until attempt returns, so the claim, the key lookup and the checks in
  // movie_claim all see one consistent record.
  auto s = w.shared.lock();
  // On success, checks that the share hands out the session's own media pointer and movie path. On
  // refusal, it returns the error text, which the table expects to be kBusyText or kNoMovieText.
  const auto movie_claim = [&](Operation op) -> std::string {
    auto share = s->begin_for_movie(std::move(op));
    if (!share) return share.error();
    EXPECT_EQ(share->media, w.media);
    EXPECT_EQ(share->path, *s->movie);
    return "claimed";
  };
  switch (command) {
    case OpenMovie: {
      auto begun = s->begin(Operation::open());
      return begun ? "claimed" : begun.error();
    }
    case InspectSamples: return movie_claim(Operation::sample());
    case ScanMovie: return movie_claim(Operation::scan(make_cancel_flag()));
    case IdentifyMovie: return movie_claim(Operation::identify(make_cancel_flag()));
    case PreparePlayback:
      // An existing copy's key is answered before any claim is tried. So in ScanningWithCopy,
      // PreparePlayback returns "preview-1" even though a scan holds the session.
      if (auto key = s->existing_playback_key()) return *key;
      return movie_claim(Operation::playback(make_cancel_flag()));
    // Only reached for kCommands itself, since both cancels return before the switch.
    default: return "?";
  }
}

TEST(SessionClaims, EveryCommandInEveryState) {
  const std::string busy(kBusyText), none(kNoMovieText), ok = "claimed";
  struct Row {
    State state;
    std::array<std::string, kCommands> outcome;
    bool running_cancelled_after_cancels;
  };
  //                      open  inspect scan  identify  prepare      cancel_scan  cancel_playback
  const Row rows[] = {
      {State::Empty, {ok, none, none, none, none, "false", "null"}, false},
      {State::FirstOpening, {busy, none, none, none, none, "false", "null"}, false},
      {State::Idle, {ok, ok, ok, ok, ok, "false", "null"}, false},
      {State::Reopening, {busy, busy, busy, busy, busy, "false", "null"}, false},
      {State::Scanning, {busy, busy, busy, busy, busy, "true", "null"}, true},
      {State::Identifying, {busy, busy, busy, busy, busy, "true", "null"}, true},
      {State::Preparing, {busy, busy, busy, busy, busy, "false", "null"}, true},
      {State::ScanningWithCopy, {busy, busy, busy, busy, "preview-1", "true", "null"}, true},
  };
  const std::string dir = qc_test::scratch_dir("claims");
  for (const auto& row : rows) {
    for (int c = 0; c < kCommands; ++c) {
      SCOPED_TRACE(testing::Message() << "state " << int(row.state) << ", command " << c);
      World w;
      enter(w, row.state, dir);
      // A copy of the optional record, so it can be compared after attempt may have replaced or
      // kept it.
      const auto before = w.shared.lock()->operation;
      EXPECT_EQ(attempt(w, Command(c)), row.outcome[c]);
      const auto after = w.shared.lock()->operation;
      // A granted claim installs a new record, so only its presence is checked; kind and cancel
      // flag differ from before.
      if (row.outcome[c] == ok) {
        ASSERT_TRUE(after);
      } else {
        // A refused claim, a copy's key or a cancel leaves the record exactly as it was.
        ASSERT_EQ(after.has_value(), before.has_value());
        if (after) {
          EXPECT_EQ(after->kind, before->kind);
          EXPECT_EQ(after->cancel, before->cancel);
        }
      }
      if (c == CancelScan || c == CancelPlayback) {
        // CancelScan sets the running flag exactly when it answers "true" (Scanning, Identifying,
        // ScanningWithCopy). CancelPlayback sets it only in Preparing, even though it always
        // answers "null".
        const bool reaches = c == CancelScan ? row.outcome[c] == "true" : row.state == State::Preparing;
        EXPECT_EQ(w.running_flag->load(), reaches);
      } else {
        // A refused or granted claim never touches the flag of the operation already running.
        EXPECT_FALSE(w.running_flag->load());
      }
    }
  }
}

// Cancelling only signals the running work; the record stays Scan until that work finishes, so a
// repeated cancel finds it again and still answers true.
TEST(SessionClaims, CancelScanTwiceAnswersTrueBothTimesAndKeepsTheClaim) {
  World w;
  enter(w, State::Scanning, qc_test::scratch_dir("cancel_twice"));
  EXPECT_TRUE(cancel_scan(w.shared));
  EXPECT_TRUE(cancel_scan(w.shared));
  const auto session = w.shared.lock();
  ASSERT_TRUE(session->operation);
  EXPECT_EQ(session->operation->kind, Kind::Scan);
}

// The guard is the only way in, so it must exclude for as long as it lives and must not be
// able to leave the scope that took it.
static_assert(!std::is_copy_constructible_v<SharedSession::Locked>);
static_assert(!std::is_move_constructible_v<SharedSession::Locked>);

// The canceller starts while this scope holds the guard. It can only answer true if cancel_scan
// waits for the guard and so sees the scan recorded below.
TEST(SessionLock, ACancelWaitsUntilTheHolderHasRecordedItsOperation) {
  World w;
  enter(w, State::Idle, qc_test::scratch_dir("lock_wait"));
  bool answered = false;
  std::thread canceller;
  {
    auto s = w.shared.lock();
    canceller = std::thread([&] { answered = cancel_scan(w.shared); });
    // Long enough for an unguarded cancel to run first and find nothing to cancel.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    s->operation = Operation::scan(w.running_flag);
  }
  // The join must come after the guard's scope ends: the canceller needs the lock, so joining
  // inside the scope would wait forever.
  canceller.join();
  EXPECT_TRUE(answered);
  EXPECT_TRUE(w.running_flag->load());
}

TEST(SessionClaims, CrashedWorkClearsItsClaim) {
  const std::string dir = qc_test::scratch_dir("crash");
  World w;
  enter(w, State::Idle, dir);

  // The media step throws: the guard turns it into the command's crash text...
  auto claimed = claim_for_movie(w.shared, Operation::scan(make_cancel_flag()));
  ASSERT_TRUE(claimed.ok());
  // run_blocking catches the body's exception and appends its message to the given prefix, as the
  // expected text shows.
  auto result = run_blocking<int>(
      "The scan stopped unexpectedly: ", []() -> int { throw std::runtime_error("decoder exploded"); });
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "The scan stopped unexpectedly: decoder exploded");
  // finish with no callback clears the record, leaving the session free.
  claimed->claim.finish();
  EXPECT_FALSE(w.shared.lock()->operation);

  // ...and a body that throws past its claim still frees the session while unwinding.
  try {
    // again's claim is destroyed while the bad_alloc unwinds, and that destruction alone clears
    // the record seen set just before.
    auto again = claim_for_movie(w.shared, Operation::identify(make_cancel_flag()));
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(w.shared.lock()->operation);
    throw std::bad_alloc();
  } catch (const std::bad_alloc&) {
  }
  EXPECT_FALSE(w.shared.lock()->operation);
  // A fresh open claim succeeding confirms that nothing still holds the session.
  EXPECT_TRUE(claim(w.shared, Operation::open()).ok());
}

TEST(SessionClaims, FingerprintSurvivesACancelledIdentificationAndNotANewOpening) {
  const std::string dir = qc_test::scratch_dir("fingerprint");
  World w;
  enter(w, State::Idle, dir);
  // Two distinct 64-character values, so each stored fingerprint can be told apart.
  const std::string first(64, 'a'), second(64, 'b');
  const auto stored = [&] { return w.shared.lock()->selected->fingerprint; };

  // Claims, then stores the outcome from inside finish. std::nullopt models a run cancelled before
  // it produced a fingerprint, which keeps whatever was stored before.
  const auto identify = [&](std::optional<std::string> outcome) {
    auto claimed = claim_for_movie(w.shared, Operation::identify(make_cancel_flag()));
    ASSERT_TRUE(claimed.ok());
    claimed->claim.finish([&](Session& session) { session.store_fingerprint(outcome); });
  };

  identify(std::nullopt);  // cancelled before any fingerprint
  EXPECT_EQ(stored(), std::nullopt);
  identify(first);
  EXPECT_EQ(stored(), first);
  identify(std::nullopt);  // cancelled: the earlier one stays
  EXPECT_EQ(stored(), first);
  identify(second);
  EXPECT_EQ(stored(), second);
  auto s = w.shared.lock();
  EXPECT_FALSE(s->operation);

  // Reinstalling even the same path starts a new selection with no fingerprint.
  s->install_selection(*s->movie, w.media, [] { return false; });
  EXPECT_EQ(s->selected->fingerprint, std::nullopt);
}

TEST(SessionSelection, EachOpeningStartsAGenerationAndReleasesTheOldCopy) {
  const std::string dir = qc_test::scratch_dir("generations");
  SharedSession shared;
  auto s = shared.lock();
  int lookups = 0;
  // Answers true only on the first call, so the second opening's false result proves the check
  // runs again at each opening.
  const auto available = [&] {
    ++lookups;
    return lookups == 1;
  };

  auto first = s->install_selection("clip.mov", small_media(dir, "clip.mov"), available);
  EXPECT_EQ(first.generation, 1u);
  EXPECT_EQ(first.playback_key, "movie-1");
  EXPECT_TRUE(first.ffmpeg_available);
  // With no copy stored there is no key to hand back; "movie-1" names the movie itself, not a
  // copy.
  EXPECT_EQ(s->existing_playback_key(), std::nullopt);

  auto copy = MediaFile::open(dir + "/clip.mov");
  ASSERT_TRUE(copy.ok());
  auto temp = TempFile::create(dir, "moravel-qc-playback-", ".mp4");
  ASSERT_TRUE(temp.ok());
  const std::string copy_path = temp->path();
  (*copy)->keep_temp_file(std::move(temp).value());
  EXPECT_EQ(s->store_playback(std::move(copy).value()), "preview-1");
  EXPECT_EQ(s->existing_playback_key(), "preview-1");

  // A reply still holds the copy when the next opening replaces the selection.
  auto held = s->media_for_key("preview-1");
  ASSERT_TRUE(held);
  // Keys carry the generation number, so after the second opening "movie-2" resolves while both
  // generation-1 keys stop resolving.
  auto second = s->install_selection("clip.mov", small_media(dir, "other.mov"), available);
  EXPECT_EQ(second.generation, 2u);
  EXPECT_EQ(second.playback_key, "movie-2");
  EXPECT_FALSE(second.ffmpeg_available);  // asked again at every opening
  EXPECT_EQ(lookups, 2);
  EXPECT_EQ(s->existing_playback_key(), std::nullopt);
  EXPECT_EQ(s->media_for_key("preview-1"), nullptr);
  EXPECT_EQ(s->media_for_key("movie-1"), nullptr);
  EXPECT_NE(s->media_for_key("movie-2"), nullptr);
  // The session has dropped the copy, but held still owns it, so the file remains until the reset
  // below.
  EXPECT_TRUE(fs::exists(copy_path));
  held.reset();
  EXPECT_FALSE(fs::exists(copy_path));
}

}  // namespace
}  // namespace moravel_qc
