/*
 * Checks each audio track of an inspected movie, trying readers in a per-codec order until one
 * gives a usable result. scan() asks reader_order() for the readers that apply and are provided,
 * and Pass::track() runs each into a fresh Detector, keeping the first unclipped success and
 * holding a clipped one back in case no later reader does better. Pass gathers checked tracks,
 * skips, findings and measurements into one outcome and reports progress at each attempt's start
 * and then at most every quarter second of decoded timeline. A cancel ends the pass with what was
 * gathered so far.
 */
#include <utility>

#include "qc_engine/prores/audio_reader.hpp"
#include "qc_engine/scan/audio_pass.hpp"
#include "qc_engine/scan/ffmpeg_audio.hpp"

namespace qc_engine::scan::audio {

namespace {

using prores::CodecKind;
using Kind = Reader::Kind;

// Progress during an attempt comes at most once per this much decoded timeline.
constexpr double PROGRESS_STEP_SECONDS = 0.25;

// AAC with more channels than this never goes to the general library.
constexpr uint16_t MAX_LIBRARY_AAC_CHANNELS = 2;

std::vector<Reader> reader_order(const prores::AudioTrack& track, const std::optional<std::string>& ffmpeg,
                                 bool used_ffmpeg, const Readers& readers) {
  // When used_ffmpeg is set, AAC tries FFmpeg first; codecs not listed use FFmpeg alone.
  std::vector<Kind> wanted;
  switch (track.codec_kind) {
    case CodecKind::Pcm: wanted = {Kind::BuiltIn, Kind::Ffmpeg}; break;
    case CodecKind::Aac:
      wanted = used_ffmpeg ? std::vector{Kind::Ffmpeg, Kind::BuiltIn, Kind::Veldra}
                           : std::vector{Kind::BuiltIn, Kind::Veldra, Kind::Ffmpeg};
      break;
    case CodecKind::Alac: wanted = {Kind::Veldra, Kind::Ffmpeg}; break;
    // FFmpeg 5.1 decodes only the first of the frames a stored AMR sample holds.
    case CodecKind::Amr: wanted = {Kind::Veldra, Kind::Ffmpeg}; break;
    default: wanted = {Kind::Ffmpeg}; break;
  }
  // AAC with an unknown channel count still goes to the Veldra reader; only a known count above 2
  // keeps it away.
  const bool library_fits =
      track.codec_kind != CodecKind::Aac || !track.channels || *track.channels <= MAX_LIBRARY_AAC_CHANNELS;
  std::vector<Reader> order;
  for (const Kind kind : wanted) {
    switch (kind) {
      case Kind::Ffmpeg:
        // A reader is kept only when it is provided, and FFmpeg also needs an executable; an empty
        // order makes scan() skip the track as needing FFmpeg.
        if (ffmpeg && readers.ffmpeg) order.push_back({kind, *ffmpeg});
        break;
      case Kind::BuiltIn:
        if (readers.built_in) order.push_back({kind, {}});
        break;
      case Kind::Veldra:
        if (readers.veldra && library_fits) order.push_back({kind, {}});
        break;
    }
  }
  return order;
}

struct Success {
  TrackResult result;
  Kind reader = Kind::Ffmpeg;
};

// A failure without text: no reader ran.
struct Outcome {
  std::optional<Success> success;
  std::optional<std::string> error;

  bool clipped() const {
    return success && success->result.measurement.integrated_loudness.status == loudness::Integrated::Status::Clipped;
  }
};

class Pass {
 public:
  Pass(const std::string& path, const prores::Inspection& inspection, const CancelFlag& cancel,
       const AudioProgressContext& context, const Readers& readers)
      : path_(path), inspection_(inspection), cancel_(cancel), context_(context), readers_(readers) {}

  // False when the cancel flag stopped the pass.
  bool track(size_t ordinal, const std::vector<Reader>& order) {
    const prores::AudioTrack& track = inspection_.audio[ordinal];
    Outcome outcome;
    std::optional<Success> fallback;
    for (size_t attempt = 0; attempt < order.size(); ++attempt) {
      const Reader& reader = order[attempt];
      // Each attempt gets a fresh record, so progress restarts at 0 s for every reader.
      ScanProgress record = progress_record(track, ordinal);
      report(record);
      // A cancel before or after an attempt still records what earlier attempts gave, then stops
      // the whole pass.
      if (cancel_.load()) {
        record_track(track, std::move(outcome), std::move(fallback));
        return false;
      }
      outcome = read(reader, track, ordinal, record);
      if (cancel_.load()) {
        record_track(track, std::move(outcome), std::move(fallback));
        return false;
      }
      // A failure moves on to the next reader, so only the last failure's text survives.
      if (attempt + 1 == order.size() || (outcome.success && !outcome.clipped())) break;
      // A later clipped success replaces the fallback: with BuiltIn clipped and FFmpeg failing,
      // BuiltIn's result is recorded, while a clipped result from the last reader stays in outcome
      // and wins.
      if (outcome.clipped()) fallback = std::exchange(outcome.success, std::nullopt);
    }
    record_track(track, std::move(outcome), std::move(fallback));
    return true;
  }

  void requires_ffmpeg(const prores::AudioTrack& track) {
    out_.report.skipped_tracks.push_back({track.track_number, SkipReason::RequiresFfmpeg, {}});
  }

  AudioPassOutcome take() && { return std::move(out_); }

 private:
  ScanProgress progress_record(const prores::AudioTrack& track, size_t ordinal) const {
    ScanProgress record;
    record.decoder = context_.decoder;
    record.video_toolbox = context_.video_toolbox;
    record.frames = context_.frames;
    record.scanned_seconds = 0;
    record.duration_seconds = context_.duration_seconds;
    record.audio_track = track.track_number;
    record.audio_track_index = static_cast<uint32_t>(ordinal + 1);
    record.audio_track_count = static_cast<uint32_t>(inspection_.audio.size());
    return record;
  }

  void report(const ScanProgress& record) const {
    if (context_.progress && *context_.progress) (*context_.progress)(record);
  }

  Outcome read(const Reader& reader, const prores::AudioTrack& track, size_t ordinal, ScanProgress record) {
    Detector detector(inspection_.duration_seconds, cancel_);
    double last_reported = 0;
    const ReachedCallback reached = [&](double seconds) {
      // After 1.0 s is reported, 1.2 s is dropped and 1.3 s reported; the negated test also drops
      // NaN.
      if (!(seconds >= last_reported + PROGRESS_STEP_SECONDS)) return;
      last_reported = seconds;
      record.scanned_seconds = seconds;
      report(record);
    };
    // The built-in and Veldra readers take a 0-based index from the 1-based track number, with 0
    // staying 0, while FFmpeg gets the ordinal among audio tracks.
    const size_t track_index = track.track_number > 0 ? track.track_number - 1 : 0;
    Status read = success();
    switch (reader.kind) {
      case Kind::Ffmpeg: read = readers_.ffmpeg(reader.executable, path_, ordinal, cancel_, detector, reached); break;
      case Kind::BuiltIn: read = readers_.built_in(path_, track_index, cancel_, detector, reached); break;
      case Kind::Veldra: read = readers_.veldra(path_, track_index, cancel_, detector, reached); break;
    }
    if (!read) return {std::nullopt, read.error()};
    Result<TrackResult> finished = std::move(detector).finish(track.track_number);
    if (!finished) return {std::nullopt, finished.error()};
    return {Success{std::move(finished).value(), reader.kind}, std::nullopt};
  }

  void record_track(const prores::AudioTrack& track, Outcome outcome, std::optional<Success> fallback) {
    if (!outcome.success && fallback) outcome.success = std::move(fallback);
    if (!outcome.success) {
      if (outcome.error) {
        out_.report.skipped_tracks.push_back({track.track_number, SkipReason::ReadFailed, *outcome.error});
      } else {
        // Neither success nor error text means no reader ran.
        requires_ffmpeg(track);
      }
      return;
    }
    auto& report = out_.report;
    Success& done = *outcome.success;
    report.checked_tracks.push_back(track.track_number);
    // Tracks read by the built-in reader appear only in checked_tracks.
    if (done.reader == Kind::Ffmpeg) report.ffmpeg_tracks.push_back(track.track_number);
    if (done.reader == Kind::Veldra) report.veldra_tracks.push_back(track.track_number);
    for (auto& finding : done.result.findings) out_.findings.push_back(std::move(finding));
    report.measurements.push_back(done.result.measurement);
  }

  // The members refer to the caller's objects, which must outlive the pass.
  const std::string& path_;
  const prores::Inspection& inspection_;
  const CancelFlag& cancel_;
  const AudioProgressContext& context_;
  const Readers& readers_;
  AudioPassOutcome out_;
};

}  // namespace

Readers Readers::standard() {
  Readers readers;
  readers.ffmpeg = ffmpeg::scan_audio;
  readers.built_in = [](const std::string& path, size_t track_index, const CancelFlag& cancel, Detector& detector,
                        const ReachedCallback& reached) {
    // Both readers call the same scan and differ only in this flag: false here, true for Veldra.
    return prores::audio::scan(path, track_index, false, cancel, detector, reached);
  };
  readers.veldra = [](const std::string& path, size_t track_index, const CancelFlag& cancel, Detector& detector,
                      const ReachedCallback& reached) {
    return prores::audio::scan(path, track_index, true, cancel, detector, reached);
  };
  return readers;
}

AudioPassOutcome scan(const std::string& path, const prores::Inspection& inspection,
                      const std::optional<std::string>& ffmpeg, bool used_ffmpeg, const CancelFlag& cancel,
                      const AudioProgressContext& context, const Readers& readers) {
  Pass pass(path, inspection, cancel, context, readers);
  for (size_t ordinal = 0; ordinal < inspection.audio.size(); ++ordinal) {
    // Cancel is checked before each track, so the outcome then holds only the tracks finished so
    // far.
    if (cancel.load()) break;
    const auto& track = inspection.audio[ordinal];
    const std::vector<Reader> order = reader_order(track, ffmpeg, used_ffmpeg, readers);
    if (order.empty()) {
      pass.requires_ffmpeg(track);
      continue;
    }
    if (!pass.track(ordinal, order)) break;
  }
  return std::move(pass).take();
}

AudioPassOutcome scan(const std::string& path, const prores::Inspection& inspection,
                      const std::optional<std::string>& ffmpeg, bool used_ffmpeg, const CancelFlag& cancel,
                      const AudioProgressContext& context) {
  return scan(path, inspection, ffmpeg, used_ffmpeg, cancel, context, Readers::standard());
}

}  // namespace qc_engine::scan::audio
