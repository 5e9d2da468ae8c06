#pragma once
// The one session of a run: which long operation runs, which movie is open, and its media.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "qc_engine/result.hpp"

namespace moravel_qc {

class MediaFile;

using qc_engine::Result;
using qc_engine::Status;

// Shared by the recorded operation, the worker, the engine and the progress sender.
// Only ever set to true, with plain stores; readers use plain loads.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;
CancelFlag make_cancel_flag();

inline constexpr std::string_view kBusyText = "An inspection is already in progress.";
inline constexpr std::string_view kNoMovieText = "Open a movie first.";

struct Operation {
  enum class Kind { Open, Sample, Scan, Identify, Playback };
  Kind kind = Kind::Open;
  // Every operation has one, so a cancel never meets a missing flag; only Scan, Identify and
  // Playback hand shares of theirs to their work.
  CancelFlag cancel = make_cancel_flag();

  static Operation open() { return {Kind::Open}; }
  static Operation sample() { return {Kind::Sample}; }
  static Operation scan(CancelFlag flag) { return {Kind::Scan, std::move(flag)}; }
  static Operation identify(CancelFlag flag) { return {Kind::Identify, std::move(flag)}; }
  static Operation playback(CancelFlag flag) { return {Kind::Playback, std::move(flag)}; }
};

struct SelectedMedia {
  std::optional<std::string> fingerprint;
  std::shared_ptr<MediaFile> media;
  uint64_t generation = 0;
  std::shared_ptr<MediaFile> playback;
};

// What a claim on the open movie hands to its work.
struct MovieShare {
  std::string path;
  std::shared_ptr<MediaFile> media;
};

struct InstalledSelection {
  uint64_t generation = 0;
  bool ffmpeg_available = false;
  std::string playback_key;
};

std::string movie_key(uint64_t generation);
std::string preview_key(uint64_t generation);

// Reached only through SharedSession::lock(), so every member runs with the lock held. None of
// them waits or does file work, apart from dropping a replaced media share, which may close
// files and delete a playback copy.
class Session {
 public:
  std::optional<Operation> operation;
  std::optional<std::string> movie;  // exactly as the opening command received it
  std::optional<SelectedMedia> selected;

  // Records the operation when none is; otherwise the given one is dropped.
  Status begin(Operation op);
  // Needs an open movie (checked before the busy check), then claims like begin.
  Result<MovieShare> begin_for_movie(Operation op);

  // Installs a successful opening: a new generation, no fingerprint, no playback copy.
  // The previous selection is released whole. ffmpeg_available is asked here, under the lock.
  InstalledSelection install_selection(std::string path, std::shared_ptr<MediaFile> media,
                                       const std::function<bool()>& ffmpeg_available);
  // A computed fingerprint replaces the stored one; none (cancelled, failed) keeps it.
  void store_fingerprint(std::optional<std::string> fingerprint);
  // Keeps a finished playback copy for the current selection and gives its key.
  std::string store_playback(std::shared_ptr<MediaFile> copy);
  // The key of an existing playback copy of the current selection, if there is one.
  std::optional<std::string> existing_playback_key() const;
  // A share of the file a playback key names for the current generation, if any.
  std::shared_ptr<MediaFile> media_for_key(std::string_view key) const;
};

// The session behind its one mutex, which only lock() takes. A std::mutex stays usable when a
// holder throws (the guard unlocks during unwinding), so there is no "poisoned lock" state to
// report.
class SharedSession {
 public:
  // The session while the lock is held. It can be neither moved nor copied, so it cannot leave
  // the scope that took it: not into a claim, a closure or a blocking step.
  class Locked {
   public:
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    Session* operator->() const { return session_; }
    Session& operator*() const { return *session_; }

   private:
    friend class SharedSession;
    explicit Locked(SharedSession& shared) : lock_(shared.mutex_), session_(&shared.session_) {}
    std::lock_guard<std::mutex> lock_;
    Session* session_;
  };

  [[nodiscard]] Locked lock() { return Locked(*this); }

 private:
  std::mutex mutex_;
  Session session_;
};

// A recorded claim. finish() clears it and commits a result in one locked section;
// a claim dropped without finish() (an exception in its work) still clears, so a crashed
// command never leaves the session busy.
class Claim {
 public:
  explicit Claim(SharedSession& shared) : shared_(&shared) {}
  Claim(Claim&& other) noexcept : shared_(std::exchange(other.shared_, nullptr)) {}
  Claim& operator=(Claim&&) = delete;
  Claim(const Claim&) = delete;
  ~Claim();

  // Locks, clears the operation, runs commit(session) and unlocks.
  template <class F>
  auto finish(F&& commit) {
    auto session = std::exchange(shared_, nullptr)->lock();
    session->operation.reset();
    return std::forward<F>(commit)(*session);
  }
  void finish() {
    finish([](Session&) {});
  }

 private:
  SharedSession* shared_;
};

// The claim step of a command, under one short lock.
Result<Claim> claim(SharedSession& shared, Operation op);
struct MovieClaim {
  Claim claim;
  MovieShare share;
};
Result<MovieClaim> claim_for_movie(SharedSession& shared, Operation op);

}  // namespace moravel_qc
