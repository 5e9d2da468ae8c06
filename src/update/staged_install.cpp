#include "update/staged_install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace moravel_qc::update {

using qc_engine::fail;

namespace {

std::string folder_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string system_text(const std::string& what, int error) { return what + ": " + std::strerror(error); }

}  // namespace

StagedInstall::StagedInstall(std::string executable, std::string temp_path, int fd, PublicKey key,
                             Signature signature, uint64_t max_bytes, RenameFn rename_fn)
    : executable_(std::move(executable)),
      temp_path_(std::move(temp_path)),
      fd_(fd),
      key_(key),
      signature_(std::move(signature)),
      max_bytes_(max_bytes),
      rename_(std::move(rename_fn)),
      message_(std::make_unique<SignedMessage>(signature_.prehashed)) {}

StagedInstall::StagedInstall(StagedInstall&& other) noexcept
    : executable_(std::move(other.executable_)),
      temp_path_(std::move(other.temp_path_)),
      fd_(other.fd_),
      key_(other.key_),
      signature_(std::move(other.signature_)),
      max_bytes_(other.max_bytes_),
      written_(other.written_),
      rename_(std::move(other.rename_)),
      message_(std::move(other.message_)) {
  other.fd_ = -1;
  other.temp_path_.clear();
}

StagedInstall::~StagedInstall() { discard(); }

void StagedInstall::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
  temp_path_.clear();
}

qc_engine::Result<StagedInstall> StagedInstall::begin(const std::string& executable, const PublicKey& key,
                                                      const Signature& signature, uint64_t max_bytes,
                                                      RenameFn rename_fn) {
  std::string pattern = folder_of(executable) + "/.moravel_qc-update-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return fail(system_text("Creating the update file beside " + executable, errno));
  if (!rename_fn) rename_fn = [](const char* from, const char* to) { return ::rename(from, to); };
  return StagedInstall(executable, std::string(name.data()), fd, key, signature, max_bytes, std::move(rename_fn));
}

qc_engine::Status StagedInstall::write(const uint8_t* data, size_t size) {
  if (fd_ < 0) return fail("The update download has already ended.");
  if (size > max_bytes_ - written_) {
    discard();
    return fail("The update is larger than " + std::to_string(max_bytes_ >> 20) + " MiB.");
  }
  if (auto added = message_->add(data, size); !added) {
    discard();
    return added;
  }
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd_, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int error = n < 0 ? errno : EIO;
      discard();
      return fail(system_text("Writing the update", error));
    }
    done += size_t(n);
  }
  written_ += size;
  return qc_engine::success();
}

qc_engine::Status StagedInstall::commit() {
  if (fd_ < 0) return fail("The update download has already ended.");
  auto message = message_->finish();
  if (!message) {
    discard();
    return message.failure();
  }
  if (auto verified = verify(key_, signature_, *message); !verified) {
    discard();
    return verified;
  }
  if (::fchmod(fd_, 0755) != 0 || ::fsync(fd_) != 0) {
    int error = errno;
    discard();
    return fail(system_text("Preparing the update", error));
  }
  ::close(fd_);
  fd_ = -1;
  if (rename_(temp_path_.c_str(), executable_.c_str()) != 0) {
    int error = errno;
    discard();
    return fail(system_text("Replacing the application", error));
  }
  temp_path_.clear();
  // The rename is durable only once the folder itself is on disk.
  int dir = ::open(folder_of(executable_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return qc_engine::success();
}

}  // namespace moravel_qc::update
