/*
 * Runs the bodies of the six long commands on a worker thread. Each body claims the shared session
 * for its operation, does the slow work inside run_blocking through the MediaSteps, then finishes
 * the claim, storing any result into the session, and turns the outcome into a Reply. Around each
 * step the movie path is checked through its MediaFile before and after, and a failed check
 * replaces the step's outcome. make_long_commands installs every table entry's body into one
 * LongCommands set that shares a single host.
 */
#include "commands/long_commands.hpp"

#include <memory>
#include <utility>
#include <variant>

#include "ascii_case.hpp"
#include "commands/command_table.hpp"
#include "commands/heap.hpp"
#include "commands/movie_paths.hpp"
#include "playback/media_file.hpp"
#include "playback/playback_copies.hpp"
#include "playback/temp_file.hpp"
#include "qc_engine/prores/inspection.hpp"
#include "qc_engine/scan/ffmpeg.hpp"
#include "qc_engine/scan/playback.hpp"

namespace moravel_qc {

using qc_engine::fail;
using qc_engine::Json;
using qc_engine::Result;
using qc_engine::Status;
using qc_engine::prores::Inspection;

// Each lambda forwards unchanged to the engine or fingerprint call of the same role, so the long
// commands reach the movie and FFmpeg only through these members.
MediaSteps MediaSteps::standard() {
  MediaSteps steps;
  steps.open_inspection = [](const std::string& path) { return qc_engine::prores::open(path); };
  steps.sample_inspection = [](const std::string& path) { return qc_engine::prores::inspect(path); };
  steps.scan = [](const std::string& path, const Inspection& inspection, qc_engine::scan::ScanMethod method,
                  const std::atomic<bool>& cancel, const qc_engine::scan::ProgressCallback& progress) {
    return qc_engine::scan::scan_with_method(path, inspection, method, cancel, progress);
  };
  steps.fingerprint = [](const std::string& path, const std::atomic<bool>& cancel,
                         const FingerprintProgress& progress) {
    return moravel_qc::fingerprint(path, cancel, progress);
  };
  steps.playback_copy = [](const std::string& movie, const std::string& output, const std::atomic<bool>& cancel,
                           const std::function<void(double)>& progress) {
    return qc_engine::scan::prepare_playback(movie, output, cancel, progress);
  };
  steps.ffmpeg_available = [] { return qc_engine::scan::ffmpeg_available(); };
  steps.temp_folder = [] { return TempFile::system_folder(); };
  return steps;
}

namespace {

constexpr std::string_view kRelativeDropText = "The dropped path is not an absolute file path.";

// The later of two check results wins over the step's own outcome.
template <class T>
Result<T> checked(const MediaFile& media, const std::string& path, Result<T> outcome) {
  // A failed check after the step replaces the step's outcome whether it succeeded or failed, so
  // the path check's error is the one reported.
  if (auto after = media.check_path(path); !after) return after.failure();
  return outcome;
}

// ---- open_movie ----------------------------------------------------------------------------

struct OpenedFile {
  Inspection inspection;
  std::unique_ptr<MediaFile> media;
  std::string path;
};

// The MediaFile is opened first so the path is checked before and after inspection against that
// same open file; errors after opening are prefixed with the file's display name and a dash.
Result<OpenedFile> open_file(const MediaSteps& steps, std::string path) {
  auto media = MediaFile::open(path);
  if (!media) return fail("Opening the movie for playback: " + media.error());
  const auto named = [&](const std::string& text) { return fail(display_name(path) + " — " + text); };
  if (auto before = (*media)->check_path(path); !before) return named(before.error());
  auto inspection = checked(**media, path, steps.open_inspection(path));
  if (!inspection) return named(inspection.error());
  return OpenedFile{std::move(inspection).value(), std::move(media).value(), std::move(path)};
}

}  // namespace

Reply open_movie(const LongCommandHost& host, OpenMovieArgs args) {
  SharedSession& shared = host.shared;
  ShellServices& shell = host.shell;
  const MediaSteps& steps = host.steps;
  // When the claim fails its error is the reply, and no dialog is shown and no file read.
  auto claimed = claim(shared, Operation::open());
  if (!claimed) return Reply::failure(claimed.error());
  Claim held = std::move(claimed).value();

  // Ends as a file to open, none (dialog cancelled) or a failure.
  Result<std::optional<std::string>> chosen = std::optional<std::string>{};
  // A dropped path skips the dialog but must pass acceptable_dropped_path; a rejected one becomes
  // a failure without the file being read.
  if (args.dropped_path) {
    if (acceptable_dropped_path(*args.dropped_path)) {
      chosen = std::optional<std::string>(std::move(*args.dropped_path));
    } else {
      chosen = fail("Opening the movie for playback: " + std::string(kRelativeDropText));
    }
  } else {
    // A cancelled dialog yields an empty optional, which ends as a null reply.
    chosen = shell.choose_file_to_open(
        {std::string(kOpenDialogTitle), "QuickTime and MP4 movies", {"mov", "mp4", "m4v"}, std::nullopt});
  }

  std::optional<Result<OpenedFile>> opened;
  // Opened only when the choice succeeded and named a file; otherwise opened stays empty.
  if (chosen && *chosen) {
    opened = run_blocking<OpenedFile>("Opening the movie stopped unexpectedly: ",
                                      [&] { return open_file(steps, std::move(**chosen)); });
  }

  // The checks run in this order: a failed choice, then a cancel or skipped open, then a failed
  // open, giving failure, null and failure; only a successful open installs the selection.
  return held.finish([&](Session& session) -> Reply {
    if (!chosen) return Reply::failure(chosen.error());
    if (!opened) return Reply::none();
    if (!*opened) return Reply::failure(opened->error());
    OpenedFile& file = opened->value();
    // install_selection takes over the path and the open MediaFile; the reply joins the inspection
    // with the FFmpeg availability and playback key it reports.
    const auto installed =
        session.install_selection(std::move(file.path), std::move(file.media), steps.ffmpeg_available);
    Json reply = Json::object();
    reply["inspection"] = to_json(file.inspection);
    reply["ffmpegAvailable"] = installed.ffmpeg_available;
    reply["playbackKey"] = installed.playback_key;
    return Reply::of(std::move(reply));
  });
}

// ---- inspect_samples -----------------------------------------------------------------------

Reply inspect_samples(const LongCommandHost& host, InspectSamplesArgs) {
  SharedSession& shared = host.shared;
  const MediaSteps& steps = host.steps;
  // claim_for_movie hands over the selected movie's path and MediaFile in the share, or fails with
  // its own error.
  auto claimed = claim_for_movie(shared, Operation::sample());
  if (!claimed) return Reply::failure(claimed.error());
  // Named members, not a structured binding: the lambdas below capture them.
  MovieClaim movie = std::move(claimed).value();
  Claim& held = movie.claim;
  MovieShare& share = movie.share;

  auto result = run_blocking<Json>("The sample inspection stopped unexpectedly: ", [&]() -> Result<Json> {
    // Moving the MediaFile out of the share leaves it in this local, which ends when the lambda
    // returns, before finish runs.
    const auto media = std::move(share.media);
    if (auto before = media->check_path(share.path); !before) return before.failure();
    auto inspection = checked(*media, share.path, steps.sample_inspection(share.path));
    if (!inspection) return inspection.failure();
    return to_json(*inspection);
  });
  // Finished with no callback: the sample inspection is only returned, not stored in the session.
  held.finish();
  return Reply::from(result);
}

// ---- scan_movie ----------------------------------------------------------------------------

namespace {

struct ScanClaim {
  MovieClaim movie;
  std::optional<std::string> fingerprint;
};

// Begins the scan and reads the selected movie's fingerprint under one lock, so the reply's
// fingerprint is that of the movie being scanned.
Result<ScanClaim> claim_scan(SharedSession& shared, const CancelFlag& flag) {
  auto session = shared.lock();
  auto share = session->begin_for_movie(Operation::scan(flag));
  if (!share) return share.failure();
  // Copied before the claim exists: a claim dropped here would wait for this very lock.
  std::optional<std::string> fingerprint = session->selected->fingerprint;
  return ScanClaim{MovieClaim{Claim(shared), std::move(share).value()}, std::move(fingerprint)};
}

}  // namespace

Reply scan_movie(const LongCommandHost& host, ScanMovieArgs args) {
  SharedSession& shared = host.shared;
  const MediaSteps& steps = host.steps;
  // The same flag goes into the session's scan operation, is bound to the progress channel, and is
  // read by the scan step.
  const CancelFlag flag = make_cancel_flag();
  auto claimed = claim_scan(shared, flag);
  if (!claimed) return Reply::failure(claimed.error());
  ScanClaim scan_claim = std::move(claimed).value();
  Claim& held = scan_claim.movie.claim;
  MovieShare& share = scan_claim.movie.share;
  std::optional<std::string>& fingerprint = scan_claim.fingerprint;
  // progress is never null here: its decoder fails instead of yielding no channel.
  args.progress->bind_cancel(flag);

  using Outcome = std::optional<qc_engine::scan::ScanReport>;
  auto result = run_blocking<Outcome>("The scan stopped unexpectedly: ", [&]() -> Result<Outcome> {
    const auto media = std::move(share.media);
    if (auto before = media->check_path(share.path); !before) return before.failure();
    // An immediately invoked lambda gathers the inspection and scan outcome, so every result,
    // failed or not, passes the final path check.
    Result<Outcome> outcome = [&]() -> Result<Outcome> {
      auto inspection = steps.open_inspection(share.path);
      if (!inspection) return inspection.failure();
      // Each scan progress report becomes one message on the page's channel.
      const auto send = [&](const qc_engine::scan::ScanProgress& p) { args.progress->send(to_json(p)); };
      auto scanned = steps.scan(share.path, *inspection, args.method, *flag, send);
      if (!scanned) return scanned.failure();
      return std::move(scanned).value();
    }();
    return checked(*media, share.path, std::move(outcome));
  });
  held.finish();
  // Hands freed heap pages back to the system after every scan, once the claim has ended.
  return_free_heap();

  if (!result) return Reply::failure(result.error());
  // An empty outcome means the scan ended without a report, and the page gets null.
  if (!*result) return Reply::none();
  Json reply = Json::object();
  reply["report"] = to_json(**result);
  // Null when the session held no fingerprint for the movie at the moment the scan was claimed.
  reply["fingerprint"] = qc_engine::json_or_null(fingerprint);
  return Reply::of(std::move(reply));
}

// ---- identify_movie ------------------------------------------------------------------------

Reply identify_movie(const LongCommandHost& host, IdentifyMovieArgs args) {
  SharedSession& shared = host.shared;
  const MediaSteps& steps = host.steps;
  const CancelFlag flag = make_cancel_flag();
  auto claimed = claim_for_movie(shared, Operation::identify(flag));
  if (!claimed) return Reply::failure(claimed.error());
  // Named members, not a structured binding: the lambdas below capture them.
  MovieClaim movie = std::move(claimed).value();
  Claim& held = movie.claim;
  MovieShare& share = movie.share;
  args.progress->bind_cancel(flag);

  using Outcome = std::optional<std::string>;
  auto result = run_blocking<Outcome>("File identification stopped unexpectedly: ", [&]() -> Result<Outcome> {
    const auto media = std::move(share.media);
    if (auto before = media->check_path(share.path); !before) return before.failure();
    auto digest = steps.fingerprint(share.path, *flag, [&](double percent) { args.progress->send(percent); });
    // Only failures are reworded; an empty result passes through unchanged.
    if (!digest) digest = fail("Reading the movie for identification: " + digest.error());
    return checked(*media, share.path, std::move(digest));
  });

  // Any successful run is stored, an empty result included; a failure leaves the session's
  // fingerprint as it was.
  held.finish([&](Session& session) {
    if (result) session.store_fingerprint(*result);
  });
  if (!result) return Reply::failure(result.error());
  if (!*result) return Reply::none();
  return Reply::of(**result);
}

// ---- prepare_playback ----------------------------------------------------------------------

namespace {

// An existing copy's key, or a claim on the movie; both under one lock.
using PlaybackClaim = std::variant<std::string, MovieClaim>;

// Under one lock, an existing playback copy wins: its key comes back with no claim, so a repeated
// call reuses the copy.
Result<PlaybackClaim> claim_playback(SharedSession& shared, const CancelFlag& flag) {
  auto session = shared.lock();
  if (auto key = session->existing_playback_key()) return PlaybackClaim(std::move(*key));
  auto share = session->begin_for_movie(Operation::playback(flag));
  if (!share) return share.failure();
  return PlaybackClaim(MovieClaim{Claim(shared), std::move(share).value()});
}

}  // namespace

Reply prepare_playback(const LongCommandHost& host, PreparePlaybackArgs args) {
  SharedSession& shared = host.shared;
  const MediaSteps& steps = host.steps;
  const CancelFlag flag = make_cancel_flag();
  auto claimed = claim_playback(shared, flag);
  if (!claimed) return Reply::failure(claimed.error());
  // An existing copy answers at once with its key; start still closes the unused progress channel.
  if (auto* key = std::get_if<std::string>(&*claimed)) return Reply::of(*key);
  MovieClaim movie = std::get<MovieClaim>(std::move(claimed).value());
  Claim& held = movie.claim;
  MovieShare& share = movie.share;
  args.progress->bind_cancel(flag);

  using Outcome = std::optional<std::unique_ptr<MediaFile>>;
  auto result = run_blocking<Outcome>("Playback preparation stopped unexpectedly: ", [&]() -> Result<Outcome> {
    const auto media = std::move(share.media);
    // Deleted on every way out but the last success, where the copy's MediaFile takes it.
    auto copy = CopyInProgress::create(steps.temp_folder());
    if (!copy) return fail("Creating a temporary playback file: " + copy.error());
    if (auto before = media->check_path(share.path); !before) return before.failure();
    const auto made =
        steps.playback_copy(share.path, copy->path(), *flag, [&](double seconds) { args.progress->send(seconds); });
    // Checked even when copying failed, so a changed source is reported ahead of the copy's own
    // error.
    if (auto after = media->check_path(share.path); !after) return after.failure();
    if (!made) return made.failure();
    // A run that returned success while the flag was set counts as cancelled and gives null
    // instead of a key; the temp file is then deleted.
    if (flag->load()) return Outcome{};
    auto opened = MediaFile::open(copy->path());
    if (!opened) return fail("Opening the playback copy: " + opened.error());
    (*opened)->keep_temp_file(std::move(*copy).finish());
    return Outcome(std::move(opened).value());
  });

  // Only a successful copy is stored, and store_playback returns the key sent to the page;
  // otherwise key stays empty and the reply is null.
  auto key = held.finish([&](Session& session) -> std::optional<std::string> {
    if (!result || !*result) return std::nullopt;
    return session.store_playback(std::shared_ptr<MediaFile>(std::move(**result)));
  });
  if (!result) return Reply::failure(result.error());
  if (!key) return Reply::none();
  return Reply::of(*key);
}

// ---- save_review ---------------------------------------------------------------------------

namespace {

// Through a hidden temporary file beside the target, flushed before the rename publishes it
// and the folder flushed after, so the target holds its old content or the whole review, also
// after a power loss.
Status write_review(const std::string& target, std::string_view markdown) {
  const auto folder = parent_of(target);
  // A target without a parent folder fails before any file is made.
  if (!folder) return fail("Invalid save path.");
  // Created in the target's own folder, so the later rename stays within one folder.
  auto temp = TempFile::create(*folder, ".tmp", "");
  if (!temp) return temp.failure();
  if (auto written = temp->write_all(markdown); !written) return written;
  if (auto synced = temp->sync(); !synced) return synced;
  if (auto persisted = temp->persist(target); !persisted) return persisted;
  return sync_folder(*folder);
}

}  // namespace

Reply save_review(const LongCommandHost& host, SaveReviewArgs args) {
  SharedSession& shared = host.shared;
  ShellServices& shell = host.shell;
  std::optional<std::string> stem;
  // The lock lives only for this if statement, so it is released before the save dialog, which may
  // wait on the user.
  if (auto session = shared.lock(); session->movie) stem = file_stem_text(*session->movie);
  if (!stem) return Reply::failure(std::string(kNoMovieText));

  // Suggests the movie's stem plus "-qc.md": a stem "clip" gives "clip-qc.md".
  auto chosen = shell.choose_file_to_save({std::string(kSaveDialogTitle), "Markdown", {"md"}, *stem + "-qc.md"});
  if (!chosen) return Reply::failure(chosen.error());
  // A cancelled dialog answers false; a written review answers true.
  if (!*chosen) return Reply::of(false);
  const std::string& target = **chosen;
  const auto extension = extension_of(target);
  // The extension is compared ignoring ASCII case, so "review.MD" is accepted, while a name
  // without an extension is refused.
  if (!extension || !equals_ignoring_ascii_case(*extension, "md"))
    return Reply::failure("Choose a .md filename for the review.");
  if (auto written = write_review(target, args.markdown); !written) return Reply::failure(written.error());
  return Reply::of(true);
}

LongCommands make_long_commands(SharedSession& shared, ShellServices& shell, MediaSteps steps) {
  // One host, shared by every installed body through its captured shared_ptr, so it outlives this
  // function.
  const auto host = std::make_shared<const LongCommandHost>(LongCommandHost{shared, shell, std::move(steps)});
  LongCommands bodies;
  for (const auto& command : command_table())
    if (command.install) command.install(bodies, host);
  return bodies;
}

}  // namespace moravel_qc
