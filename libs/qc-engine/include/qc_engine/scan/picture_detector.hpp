#pragma once
// Judges a scan's pictures one after another: black pictures, and single pictures that break
// sharply from two neighbours that agree, become runs of findings.
#include <cstdint>
#include <optional>
#include <vector>

#include "qc_engine/result.hpp"
#include "qc_engine/scan/picture.hpp"
#include "qc_engine/scan/records.hpp"

namespace qc_engine::scan::picture {

inline constexpr uint8_t BLACK_LUMA_LIMIT = 7;       // Y below this is dark
inline constexpr uint64_t BLACK_SHARE_PERCENT = 99;  // share of dark cells that makes a picture black
inline constexpr double GLITCH_NEIGHBOUR_MAX = 8.0;  // the neighbours agree within this
inline constexpr double GLITCH_CHANGE_MIN = 24.0;    // the odd picture differs from each by this
inline constexpr double RUN_JOIN_TOLERANCE = 0.002;  // seconds between a run's end and the next start
inline constexpr double FALLBACK_FRAME_RATE = 24;    // frames per second when the rate is unknown

struct DetectorOutcome {
  std::vector<Finding> findings;
  uint64_t frames = 0;
  double duration_seconds = 0;  // the larger of the movie duration and the last picture's end
};

// new, any number of push, then finish once. Holds at most two pictures. One thread only.
class Detector {
 public:
  // `average_fps` gives the last picture's length when it carries none; `movie_duration`
  // clips picture ends and is the least scan duration.
  static Detector make(std::optional<double> average_fps, std::optional<double> movie_duration);

  // Takes the picture and judges the one before it. After a failure the detector is unusable.
  Status push(Picture picture);

  // Presentation time of the latest picture, 0 before the first.
  double scanned_seconds() const;
  uint64_t frames() const { return frames_; }

  Result<DetectorOutcome> finish() &&;

 private:
  Detector() = default;

  // Judges `picture` with `older_` before it and `next` after it; returns the picture's end.
  double record(const Picture& picture, const Picture* next, bool last);
  void add(FindingKind kind, double start, double end, bool boundary);

  std::optional<double> movie_duration_;
  std::optional<Picture> older_;
  std::optional<Picture> current_;
  std::vector<Finding> findings_;
  uint64_t frames_ = 0;
  double frame_step_ = 1.0 / FALLBACK_FRAME_RATE;
};

}  // namespace qc_engine::scan::picture
