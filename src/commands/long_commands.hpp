#pragma once
// The bodies of the six long commands, for the command table.
#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "commands/dispatcher.hpp"
#include "fingerprint.hpp"
#include "playback/playback_copies.hpp"
#include "qc_engine/prores/records.hpp"
#include "qc_engine/scan/pipeline.hpp"

namespace moravel_qc {

// The media work the commands run, and the platform facts they read. standard() gives the
// engine's own; tests wrap any of them (to change the movie mid-work, say).
struct MediaSteps {
  using Inspect = std::function<qc_engine::Result<qc_engine::prores::Inspection>(const std::string& path)>;
  using Scan = std::function<qc_engine::scan::ScanOutcome(
      const std::string& path, const qc_engine::prores::Inspection& inspection, qc_engine::scan::ScanMethod method,
      const std::atomic<bool>& cancel, const qc_engine::scan::ProgressCallback& progress)>;
  using Fingerprint = std::function<qc_engine::Result<std::optional<std::string>>(
      const std::string& path, const std::atomic<bool>& cancel, const FingerprintProgress& progress)>;
  using PlaybackCopy = std::function<qc_engine::Status(const std::string& movie, const std::string& output,
                                                       const std::atomic<bool>& cancel,
                                                       const std::function<void(double seconds)>& progress)>;

  Inspect open_inspection;    // without stills
  Inspect sample_inspection;  // with stills and PCM peaks
  Scan scan;
  Fingerprint fingerprint;
  PlaybackCopy playback_copy;  // writes into a file the command created
  std::function<bool()> ffmpeg_available;
  std::function<std::string()> temp_folder;  // where playback copies are made

  static MediaSteps standard();
};

inline constexpr std::string_view kOpenDialogTitle = "Open a movie for inspection";
inline constexpr std::string_view kSaveDialogTitle = "Save QC review";

// What the long commands' bodies work with; one for the life of the dispatcher.
struct LongCommandHost {
  SharedSession& shared;
  ShellServices& shell;
  MediaSteps steps;
};

Reply open_movie(const LongCommandHost& host, OpenMovieArgs args);
Reply inspect_samples(const LongCommandHost& host, InspectSamplesArgs args);
Reply scan_movie(const LongCommandHost& host, ScanMovieArgs args);
Reply identify_movie(const LongCommandHost& host, IdentifyMovieArgs args);
Reply prepare_playback(const LongCommandHost& host, PreparePlaybackArgs args);
Reply save_review(const LongCommandHost& host, SaveReviewArgs args);

// The bodies above, for every long command in the table.
LongCommands make_long_commands(SharedSession& shared, ShellServices& shell, MediaSteps steps);

}  // namespace moravel_qc
