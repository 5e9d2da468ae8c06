// The JSON forms of the inspection records: fixed key order, null for absent values.
#include "qc_engine/prores/records.hpp"

namespace qc_engine::prores {
namespace {

// Wraps a Result as an object with one key: "Ok" holding the value's JSON, or "Err" holding the
// error text. A reader tells the two apart by which key is present. to_json(T) is resolved against
// the overloads in this file.
template <class T>
Json result_json(const Result<T>& result) {
  Json out = Json::object();
  if (result.ok())
    out["Ok"] = to_json(result.value());
  else
    out["Err"] = result.error();
  return out;
}

}  // namespace

Json to_json(const PictureMetadata& p) {
  Json out = Json::object();
  out["bitDepth"] = json_or_null(p.bit_depth);
  // Only Progressive is tested, so any other value is written as "interlaced". An absent scan type
  // is written as null rather than left out.
  if (p.scan_type)
    out["scanType"] = *p.scan_type == ScanType::Progressive ? "progressive" : "interlaced";
  else
    out["scanType"] = nullptr;
  out["colorPrimaries"] = json_or_null(p.color_primaries);
  out["colorTransfer"] = json_or_null(p.color_transfer);
  out["colorMatrix"] = json_or_null(p.color_matrix);
  out["fullRange"] = json_or_null(p.full_range);
  return out;
}

Json to_json(const DecodedFrame& f) {
  Json out = Json::object();
  out["frameNumber"] = f.frame_number;
  out["mediaSeconds"] = f.media_seconds;
  out["width"] = f.width;
  out["height"] = f.height;
  out["chroma"] = f.chroma;
  out["outputBits"] = f.output_bits;
  // Always a three-element array, in index order.
  out["colorCodes"] = Json::array({f.color_codes[0], f.color_codes[1], f.color_codes[2]});
  out["lumaMin"] = f.luma_min;
  out["lumaMax"] = f.luma_max;
  out["decodeMs"] = f.decode_ms;
  out["preview"] = f.preview;
  return out;
}

Json to_json(const FrameSample& s) {
  Json out = Json::object();
  out["targetSeconds"] = s.target_seconds;
  // Nested as the Ok/Err object from result_json, never as a bare value.
  out["outcome"] = result_json(s.outcome);
  return out;
}

Json to_json(const VideoTrack& v) {
  Json out = Json::object();
  out["corvex"] = v.corvex;
  out["builtInScan"] = v.built_in_scan;
  out["fourcc"] = json_or_null(v.fourcc);
  out["profile"] = json_or_null(v.profile);
  out["width"] = json_or_null(v.width);
  out["height"] = json_or_null(v.height);
  out["frameCount"] = v.frame_count;
  out["averageFps"] = json_or_null(v.average_fps);
  out["hasTimecode"] = v.has_timecode;
  // Always an object. Its own fields may be null, but the key itself is never null.
  out["picture"] = to_json(v.picture);
  Json samples = Json::array();
  // The samples keep their stored order.
  for (const auto& s : v.samples) samples.push_back(to_json(s));
  out["samples"] = std::move(samples);
  return out;
}

Json to_json(const PcmSample& s) {
  Json out = Json::object();
  out["mediaSeconds"] = s.media_seconds;
  out["frames"] = s.frames;
  Json peaks = Json::array();
  // Each peak is written as a plain number, in the order the peaks are stored.
  for (double p : s.peaks) peaks.push_back(p);
  out["peaks"] = std::move(peaks);
  return out;
}

Json to_json(const AudioTrack& t) {
  Json out = Json::object();
  out["trackNumber"] = t.track_number;
  out["codec"] = json_or_null(t.codec);
  out["sampleRate"] = json_or_null(t.sample_rate);
  out["channels"] = json_or_null(t.channels);
  out["layout"] = json_or_null(t.layout);
  // null when no sample was attempted; otherwise the Ok/Err object.
  out["sample"] = t.sample ? result_json(*t.sample) : Json(nullptr);
  return out;
}

Json to_json(const Inspection& i) {
  Json out = Json::object();
  out["fileName"] = i.file_name;
  out["fileBytes"] = i.file_bytes;
  out["durationSeconds"] = json_or_null(i.duration_seconds);
  out["brand"] = json_or_null(i.brand);
  out["elapsedMs"] = i.elapsed_ms;
  // null when the file has no video track.
  out["video"] = i.video ? to_json(*i.video) : Json(nullptr);
  out["requiresPlaybackCopy"] = i.requires_playback_copy;
  Json audio = Json::array();
  for (const auto& t : i.audio) audio.push_back(to_json(t));
  out["audio"] = std::move(audio);
  return out;
}

}  // namespace qc_engine::prores
