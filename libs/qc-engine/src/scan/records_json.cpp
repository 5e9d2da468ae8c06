/*
 * Turns scan methods, progress, findings and reports into the JSON objects the page reads, and
 * reads a scan method back. Each to_json builds one object with camelCase keys and calls the
 * matching overload for nested values, reaching a Finding variant through std::visit. Doubles go
 * through number(), so NaN and infinities come out as null, and an empty optional double also
 * comes out as null.
 */
#include <cmath>

#include "qc_engine/scan/records.hpp"

namespace qc_engine::scan {
namespace {

// The page reads numbers as JSON; NaN and infinities have no JSON form, so they go out as null.
Json number(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

Json number_or_null(const std::optional<double>& value) { return value ? number(*value) : Json(nullptr); }

Json track_list(const std::vector<uint32_t>& tracks) {
  Json list = Json::array();
  for (uint32_t track : tracks) list.push_back(track);
  return list;
}

const char* picture_kind_name(picture::FindingKind kind) {
  switch (kind) {
    case picture::FindingKind::BlackPicture: return "blackPicture";
    case picture::FindingKind::PossibleGlitch: return "possibleGlitch";
  }
  // This is reached only by a value outside the enum's named cases, which falls back to the first
  // name.
  return "blackPicture";
}

const char* audio_kind_name(audio::FindingKind kind) {
  switch (kind) {
    case audio::FindingKind::AudioDropout: return "audioDropout";
    case audio::FindingKind::SilentChannel: return "silentChannel";
  }
  // The same fallback applies to a value outside the named cases.
  return "audioDropout";
}

const char* status_name(audio::loudness::Integrated::Status status) {
  using Status = audio::loudness::Integrated::Status;
  switch (status) {
    case Status::Measured: return "measured";
    case Status::BelowGate: return "belowGate";
    case Status::TooShort: return "tooShort";
    case Status::UnknownLayout: return "unknownLayout";
    case Status::Clipped: return "clipped";
    case Status::Unavailable: return "unavailable";
  }
  // The same fallback applies to a value outside the named cases.
  return "unavailable";
}

}  // namespace

// Matching is exact and case-sensitive; any other string, or a value that is not a string, gives
// nullopt.
std::optional<ScanMethod> parse_scan_method(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  if (text == "automatic") return ScanMethod::Automatic;
  if (text == "builtIn") return ScanMethod::BuiltIn;
  if (text == "compatibility") return ScanMethod::Compatibility;
  return std::nullopt;
}

Json to_json(ScanMethod method) {
  switch (method) {
    case ScanMethod::Automatic: return "automatic";
    case ScanMethod::BuiltIn: return "builtIn";
    case ScanMethod::Compatibility: return "compatibility";
  }
  // The same fallback applies to a value outside the named cases.
  return "automatic";
}

// Any decoder other than Corvex is written as ffmpeg.
Json to_json(Decoder decoder) { return decoder == Decoder::Corvex ? "corvex" : "ffmpeg"; }

Json to_json(const ScanProgress& progress) {
  // Every key is written on each call, with null where a value is absent, so each progress object
  // carries the same set of keys.
  Json out = Json::object();
  out["decoder"] = to_json(progress.decoder);
  out["videoToolbox"] = progress.video_toolbox;
  out["frames"] = progress.frames;
  out["scannedSeconds"] = number(progress.scanned_seconds);
  out["durationSeconds"] = number_or_null(progress.duration_seconds);
  out["retrying"] = progress.retrying;
  out["optimizing"] = progress.optimizing;
  out["audioTrack"] = json_or_null(progress.audio_track);
  out["audioTrackIndex"] = json_or_null(progress.audio_track_index);
  out["audioTrackCount"] = progress.audio_track_count;
  return out;
}

Json to_json(const picture::Finding& finding) {
  Json out = Json::object();
  out["kind"] = picture_kind_name(finding.kind);
  out["startSeconds"] = number(finding.start_seconds);
  out["endSeconds"] = number(finding.end_seconds);
  // firstFrame numbers frames from 1, as Detector counts them.
  out["firstFrame"] = finding.first_frame;
  out["frameCount"] = finding.frame_count;
  out["atBoundary"] = finding.at_boundary;
  return out;
}

Json to_json(const audio::Finding& finding) {
  Json out = Json::object();
  out["kind"] = audio_kind_name(finding.kind);
  out["startSeconds"] = number(finding.start_seconds);
  out["endSeconds"] = number(finding.end_seconds);
  out["trackNumber"] = finding.track_number;
  out["channels"] = track_list(finding.channels);
  return out;
}

Json to_json(const Finding& finding) {
  return std::visit([](const auto& held) { return to_json(held); }, finding);
}

Json to_json(const audio::SkippedTrack& skipped) {
  Json out = Json::object();
  out["trackNumber"] = skipped.track_number;
  // detail is written only for ReadFailed; every other reason is written as requiresFfmpeg.
  if (skipped.reason == audio::SkippedTrack::Reason::ReadFailed) {
    out["reason"] = "readFailed";
    out["detail"] = skipped.detail;
  } else {
    out["reason"] = "requiresFfmpeg";
  }
  return out;
}

Json to_json(const audio::loudness::Integrated& integrated) {
  Json out = Json::object();
  out["status"] = status_name(integrated.status);
  // lufs is present only for a measured result; other statuses omit the key.
  if (integrated.status == audio::loudness::Integrated::Status::Measured) out["lufs"] = number(integrated.lufs);
  return out;
}

Json to_json(const audio::loudness::Measurement& measurement) {
  Json out = Json::object();
  out["trackNumber"] = measurement.track_number;
  out["integratedLoudness"] = to_json(measurement.integrated_loudness);
  // The true peak is null when unmeasured or not finite.
  out["truePeakDbtp"] = number_or_null(measurement.true_peak_dbtp);
  return out;
}

Json to_json(const audio::AudioReport& report) {
  Json out = Json::object();
  // Track lists become arrays of numbers; an empty list is an empty array, not null.
  out["checkedTracks"] = track_list(report.checked_tracks);
  out["ffmpegTracks"] = track_list(report.ffmpeg_tracks);
  out["veldraTracks"] = track_list(report.veldra_tracks);
  Json skipped = Json::array();
  // Skipped tracks and measurements keep the report's order.
  for (const auto& track : report.skipped_tracks) skipped.push_back(to_json(track));
  out["skippedTracks"] = std::move(skipped);
  Json measurements = Json::array();
  for (const auto& measurement : report.measurements) measurements.push_back(to_json(measurement));
  out["measurements"] = std::move(measurements);
  return out;
}

Json to_json(const ScanReport& report) {
  Json out = Json::object();
  out["decoder"] = to_json(report.decoder);
  out["videoToolbox"] = report.video_toolbox;
  out["frames"] = report.frames;
  out["durationSeconds"] = number(report.duration_seconds);
  out["elapsedMs"] = report.elapsed_ms;
  Json findings = Json::array();
  // findings is always an array, empty when nothing was found.
  for (const auto& finding : report.findings) findings.push_back(to_json(finding));
  out["findings"] = std::move(findings);
  out["audio"] = to_json(report.audio);
  return out;
}

}  // namespace qc_engine::scan
