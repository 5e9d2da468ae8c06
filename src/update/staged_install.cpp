/*
 * Stages a downloaded release in a hidden file that mkostemp creates in the executable's folder,
 * and installs it by renaming it over the executable. begin creates the file and takes its flock.
 * write appends bytes within the size bound. commit verifies the bytes on disk against the
 * signature, makes the file executable, syncs it, renames it and then syncs the folder. Any
 * failure in write or commit, and the destructor, go through discard, which closes and unlinks the
 * file. remove_leftover_downloads deletes same-named files that nobody locks, so the lock must be
 * held from creation until the rename.
 */
#include "update/staged_install.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace moravel_qc::update {

using qc_engine::fail;

namespace {

// Gives "." for a bare name, "/" for a name right under the root ("/app"), and otherwise
// everything before the last slash ("/opt/m/app" gives "/opt/m").
std::string folder_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string system_text(const std::string& what, int error) { return what + ": " + std::strerror(error); }

// Both begin's mkostemp pattern and is_download_name use this prefix, so cleanup matches exactly
// the names begin creates.
constexpr std::string_view kTempPrefix = ".moravel_qc-update-";

// The names mkostemp makes from the prefix: six letters or digits.
bool is_download_name(std::string_view name) {
  // Only the prefix plus exactly six characters matches, so other files that merely start with the
  // prefix are left alone.
  if (name.size() != kTempPrefix.size() + 6 || name.substr(0, kTempPrefix.size()) != kTempPrefix) return false;
  for (const char c : name.substr(kTempPrefix.size()))
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

StagedInstall::StagedInstall(std::string executable, std::string temp_path, int fd, PublicKey key, Signature signature,
                             uint64_t max_bytes, RenameFn rename_fn)
    : executable_(std::move(executable)),
      temp_path_(std::move(temp_path)),
      fd_(fd),
      key_(key),
      signature_(std::move(signature)),
      max_bytes_(max_bytes),
      rename_(std::move(rename_fn)) {}

// The moved-from object ends with fd -1 and an empty path, so its destructor closes and unlinks
// nothing.
StagedInstall::StagedInstall(StagedInstall&& other) noexcept
    : executable_(std::move(other.executable_)),
      temp_path_(std::move(other.temp_path_)),
      fd_(other.fd_),
      key_(other.key_),
      signature_(std::move(other.signature_)),
      max_bytes_(other.max_bytes_),
      written_(other.written_),
      rename_(std::move(other.rename_)) {
  other.fd_ = -1;
  other.temp_path_.clear();
}

StagedInstall::~StagedInstall() { discard(); }

// Repeat calls do nothing, including the destructor's after a failed write or commit. Closing the
// descriptor also releases the flock.
void StagedInstall::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
  temp_path_.clear();
}

size_t remove_leftover_downloads(const std::string& executable) {
  DIR* folder = ::opendir(folder_of(executable).c_str());
  if (!folder) return 0;
  size_t removed = 0;
  const int dir = ::dirfd(folder);
  while (const dirent* entry = ::readdir(folder)) {
    if (!is_download_name(entry->d_name)) continue;
    // O_NOFOLLOW makes a symbolic link under the name fail to open, and O_NONBLOCK keeps a FIFO
    // from blocking; the S_ISREG check rejects anything that is not a regular file.
    const int fd = ::openat(dir, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    // A download still running holds its lock until it is renamed or removed.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlinkat(dir, entry->d_name, 0) == 0)
      ++removed;
    ::close(fd);
  }
  ::closedir(folder);
  return removed;
}

qc_engine::Result<StagedInstall> StagedInstall::begin(const std::string& executable, const PublicKey& key,
                                                      const Signature& signature, uint64_t max_bytes,
                                                      RenameFn rename_fn) {
  // For "/opt/m/app" this is "/opt/m/.moravel_qc-update-XXXXXX".
  std::string pattern = folder_of(executable) + "/" + std::string(kTempPrefix) + "XXXXXX";
  std::vector<char> name;
  int fd = -1;
  // Another instance starting up may take the new file for a leftover between its creation and
  // its lock; then the name no longer leads to it and a new one is made.
  for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
    // mkostemp overwrites the X's in place, so the buffer is refilled from the pattern on each
    // attempt.
    name.assign(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    // A failed creation is reported at once; only losing the race with cleanup is retried.
    if (fd < 0) return fail(system_text("Creating the update file beside " + executable, errno));
    struct stat held {
    }, named{};
    // The file is kept only if it is locked and its name still leads to the same inode and device.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &held) != 0 || ::stat(name.data(), &named) != 0 ||
        held.st_ino != named.st_ino || held.st_dev != named.st_dev) {
      ::close(fd);  // the name is the other instance's to remove
      fd = -1;
    }
  }
  if (fd < 0) return fail("Creating the update file beside " + executable + ": it was removed as it was made.");
  // With no rename function given, the file is installed with the standard rename.
  if (!rename_fn) rename_fn = [](const char* from, const char* to) { return ::rename(from, to); };
  return StagedInstall(executable, std::string(name.data()), fd, key, signature, max_bytes, std::move(rename_fn));
}

qc_engine::Status StagedInstall::write(const uint8_t* data, size_t size) {
  if (fd_ < 0) return fail("The update download has already ended.");
  // Comparing against the remaining room avoids overflowing written_ + size; written_ never
  // exceeds max_bytes_, so the subtraction cannot wrap. With the 512 MiB default, the message
  // reads 512 MiB.
  if (size > max_bytes_ - written_) {
    discard();
    return fail("The update is larger than " + std::to_string(max_bytes_ >> 20) + " MiB.");
  }
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd_, data + done, size - done);
    // An interrupted write is retried; a zero-byte write is reported as EIO.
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
  // What is verified is what the rename will install: the bytes on disk.
  if (auto verified = verify_file(key_, signature_, fd_, written_); !verified) {
    discard();
    return verified;
  }
  // The file gets mode 0755 so the installed program can run, and it is synced so its content is
  // on disk before the rename makes it the executable.
  if (::fchmod(fd_, 0755) != 0 || ::fsync(fd_) != 0) {
    int error = errno;
    discard();
    return fail(system_text("Preparing the update", error));
  }
  // Renamed while still locked, so no start-up takes it for a leftover first.
  if (rename_(temp_path_.c_str(), executable_.c_str()) != 0) {
    int error = errno;
    discard();
    return fail(system_text("Replacing the application", error));
  }
  // Clearing the path keeps discard and the destructor from unlinking that name now that it has
  // been renamed.
  temp_path_.clear();
  ::close(fd_);
  fd_ = -1;
  // The rename is durable only once the folder itself is on disk.
  int dir = ::open(folder_of(executable_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Syncing the folder is best effort: if it cannot be opened, commit still succeeds.
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return qc_engine::success();
}

}  // namespace moravel_qc::update
