#pragma once
// Playback copies in the temporary folder. A copy being made holds a lock on its file, and a
// finished copy starts with its movie header (FFmpeg moves it to the front as its last step);
// so a copy that lacks one and that no process holds was cut short by a crash or a kill, and
// is removed at the next start. Finished copies stay where they are.
#include <string>
#include <string_view>

#include "playback/temp_file.hpp"
#include "qc_engine/result.hpp"

namespace moravel_qc {

inline constexpr std::string_view kPlaybackPrefix = "moravel-qc-playback-";
inline constexpr std::string_view kPlaybackSuffix = ".mp4";

// The file a copy is written into, locked, and known to this process as unfinished until it is
// finished or dropped (dropping deletes it).
class CopyInProgress {
 public:
  // Creation failures read like TempFile's.
  static qc_engine::Result<CopyInProgress> create(const std::string& folder);

  CopyInProgress(CopyInProgress&& other) noexcept;
  CopyInProgress& operator=(CopyInProgress&&) = delete;
  CopyInProgress(const CopyInProgress&) = delete;
  ~CopyInProgress();

  const std::string& path() const { return file_.path(); }
  // The copy is finished: its file is handed over and no quit removes it any more.
  TempFile finish() &&;

 private:
  explicit CopyInProgress(TempFile file);
  TempFile file_;
};

// Deletes the files of the copies this process is still making: for the moment before it ends
// without unwinding. Safe to call from any thread.
void remove_copies_in_progress();

// Removes what ended processes left unfinished in `folder`: regular files of this user named
// like a copy, without a movie header at their start and locked by no running process. Gives
// how many went.
size_t remove_unfinished_copies(const std::string& folder);

}  // namespace moravel_qc
