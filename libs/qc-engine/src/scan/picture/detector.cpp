/*
 * Judges decoded pictures for black frames and single-frame glitches, and joins consecutive hits
 * into runs. push() holds each picture in current_ and judges it only once its successor arrives,
 * keeping the picture before it in older_, so a glitch is tested against both neighbours. finish()
 * judges the last picture with no successor and works out the scanned duration. A picture's pixels
 * hold luma in the first third and chroma in the rest.
 */
#include <cmath>
#include <utility>

#include "qc_engine/scan/picture_detector.hpp"
#include "scan/picture/pixel_sums.hpp"

namespace qc_engine::scan::picture {
namespace {

constexpr const char* INVALID_PICTURE = "The decoder returned an invalid picture.";
constexpr const char* CHANGED_PICTURE = "The decoder changed frame size or returned frames out of order.";
constexpr const char* NO_PICTURES = "The scan decoded no video frames.";

bool is_black(const Picture& picture) {
  const uint64_t cells = picture.pixels.size() / 3;
  const uint64_t dark = count_below(picture.pixels.data(), cells, BLACK_LUMA_LIMIT);
  // This is an integer test of the dark share: with 200 cells and a share of 95, at least 190 dark
  // cells make the picture black.
  return dark * 100 >= cells * BLACK_SHARE_PERCENT;
}

// Mean difference per cell with luma weighted twice, 0 to 255.
double difference(const Picture& a, const Picture& b) {
  const size_t cells = a.pixels.size() / 3;
  const uint8_t* pa = a.pixels.data();
  const uint8_t* pb = b.pixels.data();
  const uint64_t luma = sum_abs_diff(pa, pb, cells);
  const uint64_t chroma = sum_abs_diff(pa + cells, pb + cells, 2 * cells);
  // Example with 100 cells, every luma byte differing by 10 and every chroma byte by 4: (2·1000 +
  // 800) / 400 = 7.
  return static_cast<double>(2 * luma + chroma) / (4.0 * static_cast<double>(cells));
}

// Tests in the cheap order and stops at the first that fails; NaN fails every test.
bool is_glitch(const Picture& older, const Picture& picture, const Picture& next) {
  if (!(difference(older, next) <= GLITCH_NEIGHBOUR_MAX)) return false;
  if (!(difference(picture, older) >= GLITCH_CHANGE_MIN)) return false;
  return difference(picture, next) >= GLITCH_CHANGE_MIN;
}

}  // namespace

Detector Detector::make(std::optional<double> average_fps, std::optional<double> movie_duration) {
  Detector detector;
  detector.movie_duration_ = movie_duration;
  if (average_fps && *average_fps > 0) detector.frame_step_ = 1.0 / *average_fps;
  return detector;
}

Status Detector::push(Picture picture) {
  const size_t size = picture.pixels.size();
  if (!std::isfinite(picture.time) || size == 0 || size % 3 != 0) return fail(INVALID_PICTURE);
  std::optional<Picture> previous = std::exchange(current_, std::nullopt);
  if (!previous) {
    ++frames_;
    current_ = std::move(picture);
    return success();
  }
  if (picture.time < previous->time || size != previous->pixels.size()) return fail(CHANGED_PICTURE);
  // previous is judged now, with this picture as its successor; frames_ already counts it, so
  // frames are numbered from 1.
  record(*previous, &picture, false);
  older_ = std::move(previous);
  ++frames_;
  current_ = std::move(picture);
  return success();
}

double Detector::scanned_seconds() const { return current_ ? current_->time : 0.0; }

Result<DetectorOutcome> Detector::finish() && {
  std::optional<Picture> last = std::exchange(current_, std::nullopt);
  if (!last) return fail(NO_PICTURES);
  const double end = record(*last, nullptr, true);
  // A single run that covers every frame, such as a wholly black movie, is not marked as at a
  // boundary.
  if (findings_.size() == 1 && findings_.front().frame_count == frames_) findings_.front().at_boundary = false;

  double duration = end;
  // The movie's duration wins when it is longer; a NaN end takes the movie's duration, and a NaN
  // movie duration keeps end.
  if (movie_duration_) {
    const double movie = *movie_duration_;
    if (std::isnan(end))
      duration = movie;
    else if (!std::isnan(movie))
      duration = movie > end ? movie : end;
  }
  DetectorOutcome outcome{std::move(findings_), frames_, duration};
  older_.reset();
  return outcome;
}

double Detector::record(const Picture& picture, const Picture* next, bool last) {
  const double start = picture.time < 0 ? 0.0 : picture.time;

  double end;
  // The end is the picture's own duration cut short at the next picture's time, else the next
  // picture's time, else one frame step.
  if (picture.duration && *picture.duration > 0) {
    end = start + *picture.duration;
    if (next && next->time < end) end = next->time;
  } else if (next) {
    end = next->time;
  } else {
    end = start + frame_step_;
  }
  // The end is clipped to the movie's duration only for a picture that starts before that duration
  // ends.
  if (movie_duration_ && start < *movie_duration_ && end > *movie_duration_) end = *movie_duration_;
  if (end < start) end = start;

  const bool boundary = frames_ == 1 || last;
  if (is_black(picture)) {
    add(FindingKind::BlackPicture, start, end, boundary);
  } else if (next && older_ && is_glitch(*older_, picture, *next)) {
    add(FindingKind::PossibleGlitch, start, end, boundary);
  }
  return end;
}

void Detector::add(FindingKind kind, double start, double end, bool boundary) {
  const uint64_t number = frames_;  // the judged picture is always the latest one counted
  if (!findings_.empty()) {
    Finding& open = findings_.back();
    // A hit extends the open run when its kind matches, its frame directly follows the run, and
    // the run ends within RUN_JOIN_TOLERANCE of the hit's start.
    if (open.kind == kind && open.first_frame + open.frame_count == number &&
        std::abs(open.end_seconds - start) <= RUN_JOIN_TOLERANCE) {
      open.end_seconds = end;
      ++open.frame_count;
      if (boundary) open.at_boundary = true;
      return;
    }
  }
  findings_.push_back(Finding{kind, start, end, number, 1, boundary});
}

}  // namespace qc_engine::scan::picture
