/*
 * Tests that the scan records serialize to exact JSON text: scan method parsing, progress updates,
 * picture and audio findings, audio reports and whole scan reports. Each check compares the
 * complete string, so key order, number spelling and the choice between null and omitted keys are
 * all part of what is tested. Non-finite doubles are expected to come out as null. The last test
 * parses the written text again and requires every double to come back with an identical bit
 * pattern.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "qc_engine/scan/records.hpp"

using namespace qc_engine;
using namespace qc_engine::scan;

namespace {

// Non-finite inputs that the serializer is expected to write as null, because JSON has no spelling
// for them.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Goes through both to_json and to_json_text so the tests compare the final bytes, including key
// order and number formatting.
template <class T>
std::string text(const T& record) {
  return to_json_text(to_json(record));
}

// Shared picture finding whose expected text appears in both the finding test and the full report
// test, so the two must change together.
picture::Finding black_run() { return {picture::FindingKind::BlackPicture, 0, 0.5, 1, 12, true}; }

// Shared audio finding on track 2, covering channels 1 and 2.
audio::Finding dropout() { return {audio::FindingKind::AudioDropout, 0, 0.25, 2, {1, 2}}; }

}  // namespace

// Parsing is exact: case or surrounding spaces change the result to nullopt. Non-string JSON
// values also give nullopt instead of failing. The second loop checks that to_json and
// parse_scan_method round-trip the three listed methods.
TEST(ScanMethodJson, MatchesOnlyTheExactStrings) {
  struct Case {
    Json value;
    std::optional<ScanMethod> method;
  };
  const Case cases[] = {
      {"automatic", ScanMethod::Automatic},
      {"builtIn", ScanMethod::BuiltIn},
      {"compatibility", ScanMethod::Compatibility},
      {"BuiltIn", std::nullopt},
      {"builtin", std::nullopt},
      {"Automatic", std::nullopt},
      {" builtIn", std::nullopt},
      {"builtIn ", std::nullopt},
      {"", std::nullopt},
      {nullptr, std::nullopt},
      {1, std::nullopt},
      {true, std::nullopt},
      {Json::array({"builtIn"}), std::nullopt},
      {Json::object({{"method", "builtIn"}}), std::nullopt},
  };
  // The dumped value labels the failing case in the test output.
  for (const auto& c : cases) EXPECT_EQ(parse_scan_method(c.value), c.method) << c.value.dump();
  for (auto method : {ScanMethod::Automatic, ScanMethod::BuiltIn, ScanMethod::Compatibility})
    EXPECT_EQ(parse_scan_method(to_json(method)), method);
}

// A progress update writes all ten keys in a fixed order. Unset optional fields are written as
// null, not dropped. Frames at the uint64 maximum must be written as a plain integer with no loss
// of precision.
TEST(ScanProgressJson, WritesEveryKeyInOrderWithNulls) {
  ScanProgress picture_phase;
  picture_phase.decoder = Decoder::Ffmpeg;
  picture_phase.frames = 48;
  picture_phase.scanned_seconds = 1.9583333333333333;
  picture_phase.audio_track_count = 2;
  // The expected text holds the shortest digits that read back to the same double.
  EXPECT_EQ(text(picture_phase),
            R"({"decoder":"ffmpeg","videoToolbox":false,"frames":48,"scannedSeconds":1.9583333333333333,)"
            R"("durationSeconds":null,"retrying":false,"optimizing":false,"audioTrack":null,)"
            R"("audioTrackIndex":null,"audioTrackCount":2})");

  ScanProgress retry;
  retry.decoder = Decoder::Corvex;
  retry.retrying = true;
  retry.duration_seconds = 10.0;
  // Whole-valued doubles keep a ".0" (0.0, 10.0), so they are not confused with integer fields
  // such as frames.
  EXPECT_EQ(text(retry), R"({"decoder":"corvex","videoToolbox":false,"frames":0,"scannedSeconds":0.0,)"
                         R"("durationSeconds":10.0,"retrying":true,"optimizing":false,"audioTrack":null,)"
                         R"("audioTrackIndex":null,"audioTrackCount":0})");

  ScanProgress audio_phase;
  audio_phase.decoder = Decoder::Corvex;
  audio_phase.video_toolbox = true;
  audio_phase.optimizing = true;
  audio_phase.frames = 18446744073709551615ull;
  audio_phase.scanned_seconds = 0.25;
  audio_phase.duration_seconds = 12.5;
  audio_phase.audio_track = 3;
  audio_phase.audio_track_index = 1;
  audio_phase.audio_track_count = 1;
  EXPECT_EQ(text(audio_phase),
            R"({"decoder":"corvex","videoToolbox":true,"frames":18446744073709551615,"scannedSeconds":0.25,)"
            R"("durationSeconds":12.5,"retrying":false,"optimizing":true,"audioTrack":3,)"
            R"("audioTrackIndex":1,"audioTrackCount":1})");
}

// Both optional and required seconds fields fall back to null when the value is NaN or infinite.
TEST(ScanProgressJson, NonFiniteSecondsBecomeNull) {
  ScanProgress progress;
  progress.scanned_seconds = kNan;
  progress.duration_seconds = kInf;
  const Json json = to_json(progress);
  EXPECT_TRUE(json["scannedSeconds"].is_null());
  EXPECT_TRUE(json["durationSeconds"].is_null());
}

// A Finding is written as its held alternative alone, with no wrapper key; the "kind" string tells
// picture and audio findings apart. An infinite end time becomes null, and an empty channel list
// is written as [].
TEST(FindingJson, EachKindIsWrittenUntagged) {
  struct Case {
    Finding finding;
    std::string json;
  };
  const Case cases[] = {
      {black_run(),
       R"({"kind":"blackPicture","startSeconds":0.0,"endSeconds":0.5,"firstFrame":1,"frameCount":12,"atBoundary":true})"},
      {picture::Finding{picture::FindingKind::PossibleGlitch, 4.125, 4.166666666666667, 100, 1, false},
       R"({"kind":"possibleGlitch","startSeconds":4.125,"endSeconds":4.166666666666667,"firstFrame":100,)"
       R"("frameCount":1,"atBoundary":false})"},
      {dropout(), R"({"kind":"audioDropout","startSeconds":0.0,"endSeconds":0.25,"trackNumber":2,"channels":[1,2]})"},
      {audio::Finding{audio::FindingKind::SilentChannel, 1.5, kInf, 7, {}},
       R"({"kind":"silentChannel","startSeconds":1.5,"endSeconds":null,"trackNumber":7,"channels":[]})"},
  };
  // Each case is checked twice: once through the variant and once through the record held inside
  // it.
  for (const auto& c : cases) {
    EXPECT_EQ(text(c.finding), c.json);
    // The held record writes the same object on its own.
    EXPECT_EQ(std::visit([](const auto& held) { return text(held); }, c.finding), c.json);
  }
}

// The "detail" key appears only for ReadFailed, even when a RequiresFfmpeg record carries text.
// With ReadFailed an empty detail is still written. Embedded quotes are escaped, while the em dash
// passes through as UTF-8.
TEST(AudioReportJson, SkippedTracksCarryDetailOnlyWhenReadFailed) {
  using Reason = audio::SkipReason;
  // A leftover detail must not leak out with "requiresFfmpeg".
  EXPECT_EQ(text(audio::SkippedTrack{2, Reason::RequiresFfmpeg, "stale"}),
            R"({"trackNumber":2,"reason":"requiresFfmpeg"})");
  EXPECT_EQ(text(audio::SkippedTrack{3, Reason::ReadFailed, "Bad \"AAC\" — frame 4."}),
            R"({"trackNumber":3,"reason":"readFailed","detail":"Bad \"AAC\" — frame 4."})");
  EXPECT_EQ(text(audio::SkippedTrack{4, Reason::ReadFailed, ""}),
            R"({"trackNumber":4,"reason":"readFailed","detail":""})");
}

// "lufs" is written only for Measured. Every other status drops the number even when it is
// nonzero, as with Clipped at 3.0. A measured value of negative infinity writes null.
TEST(AudioReportJson, IntegratedIsTaggedByStatusAndOnlyMeasuredHasLufs) {
  using Status = audio::loudness::Integrated::Status;
  struct Case {
    audio::loudness::Integrated integrated;
    std::string json;
  };
  const Case cases[] = {
      {{Status::Measured, -23.0}, R"({"status":"measured","lufs":-23.0})"},
      {{Status::Measured, -14.349999999999998}, R"({"status":"measured","lufs":-14.349999999999998})"},
      {{Status::Measured, -kInf}, R"({"status":"measured","lufs":null})"},
      {{Status::BelowGate, -70.0}, R"({"status":"belowGate"})"},
      {{Status::TooShort, 0}, R"({"status":"tooShort"})"},
      {{Status::UnknownLayout, 0}, R"({"status":"unknownLayout"})"},
      {{Status::Clipped, 3.0}, R"({"status":"clipped"})"},
      {{Status::Unavailable, 0}, R"({"status":"unavailable"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(c.integrated), c.json);
}

// "truePeakDbtp" is always present; both nullopt and negative infinity give null.
TEST(AudioReportJson, MeasurementKeepsTheTruePeakKey) {
  using Status = audio::loudness::Integrated::Status;
  EXPECT_EQ(text(audio::loudness::Measurement{1, {Status::Measured, -23.5}, -1.25}),
            R"({"trackNumber":1,"integratedLoudness":{"status":"measured","lufs":-23.5},"truePeakDbtp":-1.25})");
  EXPECT_EQ(text(audio::loudness::Measurement{2, {Status::TooShort, 0}, std::nullopt}),
            R"({"trackNumber":2,"integratedLoudness":{"status":"tooShort"},"truePeakDbtp":null})");
  EXPECT_EQ(text(audio::loudness::Measurement{2, {Status::BelowGate, 0}, -kInf}),
            R"({"trackNumber":2,"integratedLoudness":{"status":"belowGate"},"truePeakDbtp":null})");
}

// An empty report still writes all five arrays. A full report keeps the given order, so checked
// tracks come out as [3,2], unsorted.
TEST(AudioReportJson, EmptyAndFullReports) {
  EXPECT_EQ(text(audio::AudioReport{}),
            R"({"checkedTracks":[],"ffmpegTracks":[],"veldraTracks":[],"skippedTracks":[],"measurements":[]})");

  using Status = audio::loudness::Integrated::Status;
  audio::AudioReport report;
  report.checked_tracks = {3, 2};
  report.ffmpeg_tracks = {3};
  report.veldra_tracks = {2};
  report.skipped_tracks = {{4, audio::SkippedTrack::Reason::RequiresFfmpeg, ""}};
  report.measurements = {{3, {Status::Measured, -24.0}, -2.0}, {2, {Status::Clipped, 0}, 0.5}};
  EXPECT_EQ(
      text(report),
      R"({"checkedTracks":[3,2],"ffmpegTracks":[3],"veldraTracks":[2],)"
      R"("skippedTracks":[{"trackNumber":4,"reason":"requiresFfmpeg"}],)"
      R"("measurements":[{"trackNumber":3,"integratedLoudness":{"status":"measured","lufs":-24.0},"truePeakDbtp":-2.0},)"
      R"({"trackNumber":2,"integratedLoudness":{"status":"clipped"},"truePeakDbtp":0.5}]})");
}

// A default report names the ffmpeg decoder and nests the full empty audio object. Findings keep
// their insertion order even when picture and audio kinds are mixed.
TEST(ScanReportJson, WritesFindingsAndAudioInPlace) {
  ScanReport empty;
  EXPECT_EQ(
      text(empty),
      R"({"decoder":"ffmpeg","videoToolbox":false,"frames":0,"durationSeconds":0.0,"elapsedMs":0,"findings":[],)"
      R"("audio":{"checkedTracks":[],"ffmpegTracks":[],"veldraTracks":[],"skippedTracks":[],"measurements":[]}})");

  ScanReport report;
  report.decoder = Decoder::Corvex;
  report.video_toolbox = true;
  report.frames = 240;
  report.duration_seconds = 10.010000000000002;
  report.elapsed_ms = 1999;
  report.findings = {black_run(), dropout()};
  report.audio.checked_tracks = {2};
  EXPECT_EQ(
      text(report),
      R"({"decoder":"corvex","videoToolbox":true,"frames":240,"durationSeconds":10.010000000000002,)"
      R"("elapsedMs":1999,"findings":[)"
      R"({"kind":"blackPicture","startSeconds":0.0,"endSeconds":0.5,"firstFrame":1,"frameCount":12,"atBoundary":true},)"
      R"({"kind":"audioDropout","startSeconds":0.0,"endSeconds":0.25,"trackNumber":2,"channels":[1,2]}],)"
      R"("audio":{"checkedTracks":[2],"ffmpegTracks":[],"veldraTracks":[],"skippedTracks":[],"measurements":[]}})");

  // A non-finite duration on the full report becomes null, as it does in progress updates.
  report.duration_seconds = kNan;
  EXPECT_TRUE(to_json(report)["durationSeconds"].is_null());
}

// Covers repeating fractions, negative zero, the smallest subnormal, the smallest normal, the
// largest magnitudes and an integer beyond 2^53.
TEST(ScanReportJson, NumbersReadBackToTheSameValue) {
  const double values[] = {0.1,
                           1.0 / 3.0,
                           1.0 / 24.0,
                           1001.0 / 30000.0,
                           -0.0,
                           5e-324,
                           2.2250738585072014e-308,
                           std::numeric_limits<double>::max(),
                           -std::numeric_limits<double>::max(),
                           123456789.12345678,
                           9007199254740993.0,
                           -23.000000000000004};
  for (double value : values) {
    ScanReport report;
    report.duration_seconds = value;
    report.findings = {picture::Finding{picture::FindingKind::BlackPicture, value, value, 1, 1, false}};
    const Json back = Json::parse(text(report));
    // Checks both a top-level number and one nested inside a finding.
    for (const Json* number : {&back["durationSeconds"], &back["findings"][0]["startSeconds"]}) {
      // is_number_float requires a decimal point or exponent in the text, so whole values never
      // read back as integers.
      ASSERT_TRUE(number->is_number_float()) << value;
      const double read = number->get<double>();
      // memcmp compares bits, so -0.0 must keep its sign; operator== would accept 0.0 in its
      // place.
      EXPECT_EQ(std::memcmp(&read, &value, sizeof value), 0) << "wrote " << value << " read " << read;
    }
  }
}
