/*
 * Enforces the session's rules: one operation at a time, and a selection whose generation numbers
 * the playback keys. claim and claim_for_movie take the lock once to record an operation and hand
 * back a Claim. That Claim's finish or destructor clears the operation under a fresh lock. The
 * keys "movie-N" and "preview-N" resolve only while N is the current generation, so old keys stop
 * working once a new movie is installed.
 */
#include "session.hpp"

#include "playback/media_file.hpp"

namespace moravel_qc {

using qc_engine::fail;
using qc_engine::success;

CancelFlag make_cancel_flag() { return std::make_shared<std::atomic<bool>>(false); }

std::string movie_key(uint64_t generation) { return "movie-" + std::to_string(generation); }
std::string preview_key(uint64_t generation) { return "preview-" + std::to_string(generation); }

Status Session::begin(Operation op) {
  if (operation) return fail(std::string(kBusyText));
  operation = std::move(op);
  return success();
}

Result<MovieShare> Session::begin_for_movie(Operation op) {
  // The movie test comes before the busy test, so with no movie open the answer is kNoMovieText
  // even when another operation is running.
  if (!movie || !selected) return fail(std::string(kNoMovieText));
  // The share is copied before begin, and on a busy session it is discarded together with op.
  MovieShare share{*movie, selected->media};
  if (auto claimed = begin(std::move(op)); !claimed) return claimed.failure();
  return share;
}

InstalledSelection Session::install_selection(std::string path, std::shared_ptr<MediaFile> media,
                                              const std::function<bool()>& ffmpeg_available) {
  InstalledSelection installed;
  // Generations count up from 1. For example, after generation 3 the new one is 4, and "preview-3"
  // stops resolving.
  installed.generation = selected ? selected->generation + 1 : 1;
  installed.ffmpeg_available = ffmpeg_available ? ffmpeg_available() : false;
  installed.playback_key = movie_key(installed.generation);
  movie = std::move(path);
  // The old selection is replaced whole, so its fingerprint and playback share are dropped here,
  // under the lock.
  selected = SelectedMedia{std::nullopt, std::move(media), installed.generation, nullptr};
  return installed;
}

void Session::store_fingerprint(std::optional<std::string> fingerprint) {
  if (fingerprint && selected) selected->fingerprint = std::move(fingerprint);
}

std::string Session::store_playback(std::shared_ptr<MediaFile> copy) {
  // Only a claimed preparation reaches this, and a claim needs a selection.
  selected->playback = std::move(copy);
  return preview_key(selected->generation);
}

std::optional<std::string> Session::existing_playback_key() const {
  if (!selected || !selected->playback) return std::nullopt;
  return preview_key(selected->generation);
}

std::shared_ptr<MediaFile> Session::media_for_key(std::string_view key) const {
  if (!selected) return nullptr;
  // With generation 4, "movie-4" gives the opened file, "preview-4" gives the playback copy (null
  // until one is stored), and any other key gives null.
  if (key == movie_key(selected->generation)) return selected->media;
  if (key == preview_key(selected->generation)) return selected->playback;
  return nullptr;
}

Claim::~Claim() {
  // A Claim that was moved from or finished has a null shared_ and clears nothing.
  if (!shared_) return;
  shared_->lock()->operation.reset();
}

Result<Claim> claim(SharedSession& shared, Operation op) {
  auto session = shared.lock();
  if (auto claimed = session->begin(std::move(op)); !claimed) return claimed.failure();
  // The Claim holds only a pointer; the lock taken above is released when session goes out of
  // scope at return.
  return Claim(shared);
}

Result<MovieClaim> claim_for_movie(SharedSession& shared, Operation op) {
  // The Locked temporary is released at the end of this statement, before the Claim is built.
  auto share = shared.lock()->begin_for_movie(std::move(op));
  if (!share) return share.failure();
  return MovieClaim{Claim(shared), std::move(share).value()};
}

}  // namespace moravel_qc
