#pragma once
// Installs a downloaded release over the running executable. The download goes to a hidden
// temporary file beside the executable, locked while its download lasts; only a complete,
// size-bounded, correctly signed file replaces it, by one rename. Anything else leaves the
// installed program byte for byte and removes the temporary file.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "qc_engine/result.hpp"
#include "update/minisign.hpp"

namespace moravel_qc::update {

inline constexpr uint64_t kMaxReleaseBytes = 512ull << 20;

// Removes the hidden downloads that an ended process left beside the executable
// (".moravel_qc-update-" and six random characters): regular files of this user that no running
// download holds. Nothing else in the folder is touched. Gives how many went.
size_t remove_leftover_downloads(const std::string& executable);

class StagedInstall {
 public:
  using RenameFn = std::function<int(const char* from, const char* to)>;

  static qc_engine::Result<StagedInstall> begin(const std::string& executable, const PublicKey& key,
                                                const Signature& signature, uint64_t max_bytes = kMaxReleaseBytes,
                                                RenameFn rename_fn = {});
  StagedInstall(StagedInstall&& other) noexcept;
  StagedInstall& operator=(StagedInstall&&) = delete;
  ~StagedInstall();

  qc_engine::Status write(const uint8_t* data, size_t size);
  // Verifies, then replaces the executable. The object is spent afterwards either way.
  qc_engine::Status commit();

  const std::string& temporary_path() const { return temp_path_; }

 private:
  StagedInstall(std::string executable, std::string temp_path, int fd, PublicKey key, Signature signature,
                uint64_t max_bytes, RenameFn rename_fn);
  void discard();

  std::string executable_;
  std::string temp_path_;
  int fd_ = -1;
  PublicKey key_;
  Signature signature_;
  uint64_t max_bytes_;
  uint64_t written_ = 0;
  RenameFn rename_;
};

}  // namespace moravel_qc::update
