// The audio pass with scripted readers: reader order, fallbacks, clipped results, progress.
#include "qc_engine/scan/audio_pass.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>

namespace qs = qc_engine::scan;
namespace qa = qc_engine::scan::audio;
using qc_engine::Status;
using qc_engine::prores::CodecKind;
using Kind = qa::Reader::Kind;
using IntegratedStatus = qa::loudness::Integrated::Status;

namespace {

// Scripted outcome of one reader call; any reader and track pair without an entry in Script::acts
// behaves as Fail.
enum class Act {
  Fail,     // an error text naming the reader
  Clean,    // half a second of audio
  Clipped,  // the same, with a sample at full scale
  Outside,  // audio only beyond the movie's end
};

// These names form the failure text "<name> could not read" built in Script::act. The tests
// compare skipped-track details against that same text, so the two must stay in step. "?" covers
// values outside the three enumerators.
const char* name_of(Kind kind) {
  switch (kind) {
    case Kind::Ffmpeg: return "ffmpeg";
    case Kind::BuiltIn: return "builtIn";
    case Kind::Veldra: return "veldra";
  }
  return "?";
}

// Log entry for one reader invocation. The defaulted equality lets tests compare whole call
// vectors, and executable stays empty for the in-process readers because they are given no program
// path.
struct Call {
  Kind kind;
  uint32_t track;  // trackNumber the call was for
  std::string executable;
  bool operator==(const Call&) const = default;
};

// Readers whose behaviour is scripted per reader kind and trackNumber (default: Fail).
struct Script {
  // Keyed by reader kind and trackNumber, so one script can make the same reader succeed on one
  // track and fail on another.
  std::map<std::pair<Kind, uint32_t>, Act> acts;
  // Appended in invocation order, so the vector shows the order in which the pass tried its
  // readers across all tracks.
  std::vector<Call> calls;
  std::vector<double> reached;  // handed over by every reader before it acts
  // Non-owning pointer to the run's cancel flag; it must be set whenever cancel_at is set, because
  // act stores through it without a check.
  std::atomic<bool>* cancel_in = nullptr;
  std::optional<std::pair<Kind, uint32_t>> cancel_at;

  // Replays every reached time first, then trips cancellation if this is the chosen call, then
  // performs the scripted act. Cancelling after the callbacks keeps this attempt's progress
  // reports, and the reader still returns its result, so tests see where the pass itself stops.
  Status act(Kind kind, uint32_t track, qa::Detector& detector, const qa::ReachedCallback& callback) {
    for (double seconds : reached) callback(seconds);
    if (cancel_at && *cancel_at == std::pair{kind, track}) cancel_in->store(true);
    const auto it = acts.find({kind, track});
    const Act what = it == acts.end() ? Act::Fail : it->second;
    if (what == Act::Fail) return qc_engine::fail(std::string(name_of(kind)) + " could not read");
    // 48000 / 2 * 2 = 48000 floats, which is 24000 interleaved stereo frames, or half a second at
    // 48000 per second. Each sample is 0.25, about -12 dBFS.
    std::vector<float> samples(48000 / 2 * 2, 0.25f);
    if (what == Act::Clipped) {
      // Besides writing a full-scale sample, the flag is set directly, so this act yields a
      // clipped detector whatever the detector makes of the sample itself.
      samples[10] = 1.0f;
      detector.clipped = true;
    }
    // Four bytes per float sample, copied raw so that float32_le reads back the same values on a
    // little-endian host.
    std::vector<uint8_t> bytes(samples.size() * 4);
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    // 48000 * 20 = 960000, which at a rate of 48000 starts the audio 20 s in, past the 10 s
    // duration that run gives the movie.
    const int64_t pts = what == Act::Outside ? 48000 * 20 : 0;
    auto pushed = detector.push(pts, 48000, qa::AudioLayout{qa::AudioLayout::kStereo, 0}, bytes, 4,
                                qa::SampleReader::float32_le());
    // A rejected push is returned as this reader's failure, so detector errors take the same
    // fallback path as read errors.
    if (!pushed) return pushed.failure();
    return qc_engine::success();
  }

  // With in_process false only the FFmpeg callback is set, and built_in and veldra stay empty. The
  // FFmpeg reader gets an audio ordinal, mapped to a trackNumber through tracks. The in-process
  // readers get an index whose value plus one is used as the trackNumber; the progress test
  // scripts track 5 that way.
  qa::Readers readers(bool in_process = true) {
    qa::Readers r;
    r.ffmpeg = [this](const std::string& exe, const std::string&, size_t ordinal, const qs::CancelFlag&,
                      qa::Detector& d, const qa::ReachedCallback& cb) {
      // at() throws on an ordinal outside tracks, so a wrong ordinal from the pass fails the test
      // loudly instead of reading garbage.
      calls.push_back({Kind::Ffmpeg, tracks.at(ordinal), exe});
      return act(Kind::Ffmpeg, tracks.at(ordinal), d, cb);
    };
    if (!in_process) return r;
    r.built_in = [this](const std::string&, size_t index, const qs::CancelFlag&, qa::Detector& d,
                        const qa::ReachedCallback& cb) {
      calls.push_back({Kind::BuiltIn, uint32_t(index + 1), {}});
      return act(Kind::BuiltIn, uint32_t(index + 1), d, cb);
    };
    r.veldra = [this](const std::string&, size_t index, const qs::CancelFlag&, qa::Detector& d,
                      const qa::ReachedCallback& cb) {
      calls.push_back({Kind::Veldra, uint32_t(index + 1), {}});
      return act(Kind::Veldra, uint32_t(index + 1), d, cb);
    };
    return r;
  }

  // Filled by run before each scan; the lambdas capture this, so they read it at call time, not
  // when readers() was built.
  std::vector<uint32_t> tracks;  // trackNumber by audio ordinal
};

// Channels default to 2; std::nullopt stands for a track whose channel count is not known.
qc_engine::prores::AudioTrack track(uint32_t number, CodecKind kind, std::optional<uint16_t> channels = 2) {
  qc_engine::prores::AudioTrack t;
  t.track_number = number;
  t.codec_kind = kind;
  t.channels = channels;
  return t;
}

struct PassRun {
  qs::AudioPassOutcome outcome;
  std::vector<qs::ScanProgress> reports;
};

// Describes a 10 s movie, points the script at these tracks and collects every progress report in
// order. The context values are fixed, and the progress test checks that each report carries them
// unchanged.
PassRun run(Script& script, const std::vector<qc_engine::prores::AudioTrack>& tracks,
            const std::optional<std::string>& ffmpeg, bool used_ffmpeg, std::atomic<bool>& cancel,
            bool in_process = true) {
  qc_engine::prores::Inspection inspection;
  inspection.duration_seconds = 10.0;
  inspection.audio = tracks;
  // Cleared so a Script reused across runs cannot keep ordinals from an earlier track list.
  script.tracks.clear();
  for (const auto& t : tracks) script.tracks.push_back(t.track_number);
  PassRun out;
  const qs::ProgressCallback progress = [&](const qs::ScanProgress& p) { out.reports.push_back(p); };
  const qs::AudioProgressContext context{&progress, qs::Decoder::Corvex, true, 240, 10.0};
  // The scripted readers ignore the path, so no file is opened.
  out.outcome = qa::scan("/movies/a.mov", inspection, ffmpeg, used_ffmpeg, cancel, context, script.readers(in_process));
  return out;
}

const std::string FFMPEG = "/usr/bin/ffmpeg";

}  // namespace

// Every track is given no scripted act, so every reader fails, and the call log shows the full
// order the pass tries.
TEST(AudioPass, ReaderOrderByCodecPicturePassFfmpegAndChannels) {
  struct Case {
    CodecKind kind;
    bool used_ffmpeg;
    bool ffmpeg_found;
    std::optional<uint16_t> channels;
    std::vector<Kind> order;
  };
  const auto F = Kind::Ffmpeg, B = Kind::BuiltIn, V = Kind::Veldra;
  // Read from the table: PCM tries BuiltIn then FFmpeg, ALAC tries Veldra then FFmpeg, and Other
  // only FFmpeg. AAC adds Veldra only for two or fewer channels or an unknown count. FFmpeg goes
  // first only when the picture pass used it and it was found, and it is dropped when not found.
  // For example, AAC with 6 channels, picture pass on FFmpeg and FFmpeg found gives {F, B}.
  const Case cases[] = {
      {CodecKind::Pcm, true, true, 2, {B, F}},
      {CodecKind::Pcm, false, true, 6, {B, F}},
      {CodecKind::Pcm, false, false, 2, {B}},
      {CodecKind::Aac, true, true, 2, {F, B, V}},
      {CodecKind::Aac, false, true, 2, {B, V, F}},
      {CodecKind::Aac, true, false, 1, {B, V}},
      {CodecKind::Aac, false, false, std::nullopt, {B, V}},
      {CodecKind::Aac, true, true, 6, {F, B}},
      {CodecKind::Aac, false, true, 3, {B, F}},
      {CodecKind::Aac, false, false, 6, {B}},
      {CodecKind::Alac, true, true, 2, {V, F}},
      {CodecKind::Alac, false, true, 8, {V, F}},
      {CodecKind::Alac, false, false, 6, {V}},
      {CodecKind::Other, true, true, 2, {F}},
      {CodecKind::Other, false, true, 6, {F}},
      {CodecKind::Other, false, false, 2, {}},
  };
  for (const auto& c : cases) {
    const std::string label = "kind " + std::to_string(int(c.kind)) + (c.used_ffmpeg ? " ffmpeg pictures" : "") +
                              (c.ffmpeg_found ? " ffmpeg found" : "") + " channels " +
                              (c.channels ? std::to_string(*c.channels) : "none");
    Script script;
    std::atomic<bool> cancel{false};
    const auto ffmpeg = c.ffmpeg_found ? std::optional(FFMPEG) : std::nullopt;
    const PassRun r = run(script, {track(3, c.kind, c.channels)}, ffmpeg, c.used_ffmpeg, cancel);

    std::vector<Kind> tried;
    for (const auto& call : script.calls) {
      tried.push_back(call.kind);
      EXPECT_EQ(call.track, 3u) << label;
      // Only the FFmpeg reader is handed the found executable path.
      EXPECT_EQ(call.executable, call.kind == Kind::Ffmpeg ? FFMPEG : "") << label;
    }
    EXPECT_EQ(tried, c.order) << label;
    // Every reader failed: the last one's text, or no reader at all.
    const auto& skipped = r.outcome.report.skipped_tracks;
    ASSERT_EQ(skipped.size(), 1u) << label;
    EXPECT_EQ(skipped[0].track_number, 3u);
    // No reader at all means the track is skipped as needing FFmpeg, with no detail and no
    // progress report.
    if (c.order.empty()) {
      EXPECT_EQ(skipped[0].reason, qa::SkipReason::RequiresFfmpeg) << label;
      EXPECT_EQ(skipped[0].detail, "") << label;
      EXPECT_TRUE(r.reports.empty()) << label;
    } else {
      EXPECT_EQ(skipped[0].reason, qa::SkipReason::ReadFailed) << label;
      EXPECT_EQ(skipped[0].detail, std::string(name_of(c.order.back())) + " could not read") << label;
      EXPECT_EQ(r.reports.size(), c.order.size()) << label;  // one opening record per attempt
    }
    EXPECT_TRUE(r.outcome.report.checked_tracks.empty() && r.outcome.report.measurements.empty()) << label;
  }
}

// With the in-process readers absent, every codec depends on FFmpeg: one call when it is found,
// otherwise a RequiresFfmpeg skip with no calls.
TEST(AudioPass, WithoutTheInProcessReaderOnlyFfmpegReads) {
  struct Case {
    CodecKind kind;
    bool ffmpeg_found;
    bool read;
  };
  const Case cases[] = {
      {CodecKind::Pcm, true, true},   {CodecKind::Pcm, false, false}, {CodecKind::Aac, true, true},
      {CodecKind::Aac, false, false}, {CodecKind::Alac, true, true},  {CodecKind::Alac, false, false},
  };
  for (const auto& c : cases) {
    Script script;
    script.acts[{Kind::Ffmpeg, 1}] = Act::Clean;
    std::atomic<bool> cancel{false};
    const auto ffmpeg = c.ffmpeg_found ? std::optional(FFMPEG) : std::nullopt;
    const PassRun r = run(script, {track(1, c.kind)}, ffmpeg, false, cancel, /*in_process=*/false);
    const auto& report = r.outcome.report;
    if (c.read) {
      EXPECT_EQ(script.calls, (std::vector<Call>{{Kind::Ffmpeg, 1, FFMPEG}}));
      EXPECT_EQ(report.checked_tracks, std::vector<uint32_t>{1});
      EXPECT_EQ(report.ffmpeg_tracks, std::vector<uint32_t>{1});
    } else {
      EXPECT_TRUE(script.calls.empty());
      ASSERT_EQ(report.skipped_tracks.size(), 1u);
      EXPECT_EQ(report.skipped_tracks[0].reason, qa::SkipReason::RequiresFfmpeg);
    }
  }
}

// A clipped reading is kept only as a fallback: a later clean reading replaces it, a later clipped
// reading replaces the earlier one, and later failures leave it standing. Audio only beyond the
// movie's end fails like any read failure.
TEST(AudioPass, ClippedResultsAndFallbacks) {
  struct Case {
    const char* name;
    CodecKind kind;
    bool used_ffmpeg;
    std::vector<std::pair<Kind, Act>> acts;
    std::vector<Kind> tried;
    // The track's record: a reader's result, or readFailed with a detail.
    std::optional<Kind> reported_by;
    std::optional<IntegratedStatus> status;
    std::string detail;
  };
  const auto F = Kind::Ffmpeg, B = Kind::BuiltIn, V = Kind::Veldra;
  const Case cases[] = {
      {"PCM read in process; FFmpeg never runs",
       CodecKind::Pcm,
       true,
       {{B, Act::Clean}},
       {B},
       B,
       IntegratedStatus::Measured,
       ""},
      {"PCM falls back to FFmpeg", CodecKind::Pcm, false, {{F, Act::Clean}}, {B, F}, F, IntegratedStatus::Measured, ""},
      {"clipped, then a clean library reading",
       CodecKind::Aac,
       false,
       {{B, Act::Clipped}, {V, Act::Clean}},
       {B, V},
       V,
       IntegratedStatus::Measured,
       ""},
      {"clipped, then every later reader fails",
       CodecKind::Aac,
       false,
       {{B, Act::Clipped}},
       {B, V, F},
       B,
       IntegratedStatus::Clipped,
       ""},
      {"clipped twice, then a failure: the later clipped result",
       CodecKind::Aac,
       true,
       {{F, Act::Clipped}, {B, Act::Clipped}},
       {F, B, V},
       B,
       IntegratedStatus::Clipped,
       ""},
      {"clipped by the last reader",
       CodecKind::Aac,
       true,
       {{F, Act::Fail}, {B, Act::Fail}, {V, Act::Clipped}},
       {F, B, V},
       V,
       IntegratedStatus::Clipped,
       ""},
      {"clipped, then clean from FFmpeg",
       CodecKind::Aac,
       false,
       {{B, Act::Clipped}, {V, Act::Clipped}, {F, Act::Clean}},
       {B, V, F},
       F,
       IntegratedStatus::Measured,
       ""},
      {"nothing on the movie timeline",
       CodecKind::Alac,
       false,
       {{V, Act::Outside}, {F, Act::Outside}},
       {V, F},
       std::nullopt,
       std::nullopt,
       "No audio samples were decoded on the movie timeline."},
      {"a detector failure is a reader failure",
       CodecKind::Alac,
       false,
       {{V, Act::Outside}, {F, Act::Clean}},
       {V, F},
       F,
       IntegratedStatus::Measured,
       ""},
  };
  for (const auto& c : cases) {
    Script script;
    // All scripted acts target track 2, the only track in the run.
    for (const auto& [kind, act] : c.acts) script.acts[{kind, 2}] = act;
    std::atomic<bool> cancel{false};
    const PassRun r = run(script, {track(2, c.kind)}, FFMPEG, c.used_ffmpeg, cancel);

    std::vector<Kind> tried;
    for (const auto& call : script.calls) tried.push_back(call.kind);
    EXPECT_EQ(tried, c.tried) << c.name;
    const auto& report = r.outcome.report;
    if (!c.reported_by) {
      ASSERT_EQ(report.skipped_tracks.size(), 1u) << c.name;
      EXPECT_EQ(report.skipped_tracks[0].reason, qa::SkipReason::ReadFailed) << c.name;
      EXPECT_EQ(report.skipped_tracks[0].detail, c.detail) << c.name;
      EXPECT_TRUE(report.checked_tracks.empty()) << c.name;
      continue;
    }
    EXPECT_TRUE(report.skipped_tracks.empty()) << c.name;
    EXPECT_EQ(report.checked_tracks, std::vector<uint32_t>{2}) << c.name;
    // ffmpeg_tracks and veldra_tracks list the track only when that reader produced the kept
    // result; a BuiltIn result appears in neither.
    EXPECT_EQ(report.ffmpeg_tracks, *c.reported_by == F ? std::vector<uint32_t>{2} : std::vector<uint32_t>{}) << c.name;
    EXPECT_EQ(report.veldra_tracks, *c.reported_by == V ? std::vector<uint32_t>{2} : std::vector<uint32_t>{}) << c.name;
    ASSERT_EQ(report.measurements.size(), 1u) << c.name;
    const auto& m = report.measurements[0];
    EXPECT_EQ(m.track_number, 2u) << c.name;
    const bool clipped = m.integrated_loudness.status == IntegratedStatus::Clipped;
    EXPECT_EQ(clipped, *c.status == IntegratedStatus::Clipped) << c.name;
    // A clipped measurement carries no true peak; a measured one always does.
    EXPECT_EQ(m.true_peak_dbtp.has_value(), !clipped) << c.name;
  }
}

// Reached times are reported only once they are at least 0.25 s past the last reported time. After
// 0.25, 0.3 and 0.49 are dropped; after 0.5, 0.74 is dropped (below 0.75); after 0.76, 1.0 is
// dropped (below 1.01) and 1.1 is kept.
TEST(AudioPass, ProgressPerAttemptAndPerQuarterSecond) {
  Script script;
  script.reached = {0.1, 0.2, 0.25, 0.3, 0.49, 0.5, 0.74, 0.76, 1.0, 1.1};
  script.acts[{Kind::BuiltIn, 5}] = Act::Clean;  // track 2: read in process
  std::atomic<bool> cancel{false};
  const PassRun r = run(script, {track(1, CodecKind::Pcm), track(5, CodecKind::Pcm)}, FFMPEG, false, cancel);

  struct Expected {
    uint32_t track, index;
    double seconds;
  };
  // Track 1: the in-process reader fails, then FFmpeg fails; each attempt starts at 0.
  const Expected expected[] = {{1, 1, 0}, {1, 1, 0.25}, {1, 1, 0.5}, {1, 1, 0.76}, {1, 1, 1.1},
                               {1, 1, 0}, {1, 1, 0.25}, {1, 1, 0.5}, {1, 1, 0.76}, {1, 1, 1.1},
                               {5, 2, 0}, {5, 2, 0.25}, {5, 2, 0.5}, {5, 2, 0.76}, {5, 2, 1.1}};
  // Five reports per attempt: the opening record at 0 plus four kept reached times. Three attempts
  // give 15.
  ASSERT_EQ(r.reports.size(), std::size(expected));
  for (size_t i = 0; i < r.reports.size(); ++i) {
    const auto& p = r.reports[i];
    EXPECT_EQ(p.audio_track, expected[i].track) << i;
    // audio_track_index counts audio tracks from 1 in the inspection's order, while audio_track is
    // the trackNumber.
    EXPECT_EQ(p.audio_track_index, expected[i].index) << i;
    EXPECT_EQ(p.scanned_seconds, expected[i].seconds) << i;
    EXPECT_EQ(p.audio_track_count, 2u);
    EXPECT_EQ(p.decoder, qs::Decoder::Corvex);
    EXPECT_TRUE(p.video_toolbox);
    EXPECT_EQ(p.frames, 240u);
    EXPECT_EQ(p.duration_seconds, 10.0);
    // Progress from the audio pass never claims a retry or optimization.
    EXPECT_FALSE(p.retrying || p.optimizing);
  }
  EXPECT_EQ(r.outcome.report.skipped_tracks.size(), 1u);
  EXPECT_EQ(r.outcome.report.checked_tracks, std::vector<uint32_t>{5});
}

// Once the flag is set, the pass makes no further reader call and no further report. A reader
// already running still finishes, and its opening report counts.
TEST(AudioPass, CancelStopsThePassAtTheNextCheck) {
  struct Case {
    const char* name;
    bool before;
    std::optional<std::pair<Kind, uint32_t>> cancel_at;
    std::vector<Kind> tried;
    size_t reports;
  };
  const Case cases[] = {
      {"before the pass", true, std::nullopt, {}, 0},
      {"inside the first track's first reader", false, std::pair{Kind::BuiltIn, 1u}, {Kind::BuiltIn}, 1},
      {"inside the first track's FFmpeg reader", false, std::pair{Kind::Ffmpeg, 1u}, {Kind::BuiltIn, Kind::Ffmpeg}, 2},
  };
  for (const auto& c : cases) {
    Script script;
    std::atomic<bool> cancel{c.before};
    script.cancel_in = &cancel;
    script.cancel_at = c.cancel_at;
    // Every reader fails here, so without cancellation the pass would go on to the next reader and
    // to track 2. Checking that each call names track 1 shows track 2 was never started.
    const PassRun r = run(script, {track(1, CodecKind::Pcm), track(2, CodecKind::Pcm)}, FFMPEG, false, cancel);
    std::vector<Kind> tried;
    for (const auto& call : script.calls) {
      tried.push_back(call.kind);
      EXPECT_EQ(call.track, 1u) << c.name;
    }
    EXPECT_EQ(tried, c.tried) << c.name;
    EXPECT_EQ(r.reports.size(), c.reports) << c.name;
  }
}
