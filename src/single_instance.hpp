#pragma once
// One running application per data folder. Two windows on one folder would each keep their own
// copy of the web view's storage and the last to write would win, so a later launch hands over
// to the running one instead: a lock file held for the life of the process says who runs, and
// a local socket beside it lets a later launch ask the running window to come forward.
#include <chrono>
#include <string>

namespace moravel_qc {

class InstanceClaim {
 public:
  enum class Role {
    First,      // this process holds the folder; later launches reach it through listener()
    Second,     // another process holds the folder and was asked to show its window
    Unguarded,  // the folder cannot hold a lock (read-only, no permission): run without one
  };

  // Takes the folder for this process when nobody holds it (the folder is made if missing);
  // otherwise asks the holder to show its window. A holder that cannot be reached may be just
  // starting or just ending: within patience the ask, then the lock, are tried again, so a
  // launch right after a quit still opens its window.
  static InstanceClaim claim(const std::string& folder, std::chrono::milliseconds patience);

  InstanceClaim(InstanceClaim&& other) noexcept;
  InstanceClaim& operator=(InstanceClaim&&) = delete;
  ~InstanceClaim();

  Role role() const { return role_; }
  // Unguarded only: why, in one sentence that names the folder and the system's cause.
  const std::string& unguarded_why() const { return why_; }
  // First only, when the socket could be made: a non-blocking listening socket; -1 otherwise.
  int listener() const { return listener_; }
  // Accepts and closes every waiting connection; how many there were. Each asks for the window.
  int take_requests();

 private:
  InstanceClaim(Role role, int lock, int listener) : role_(role), lock_(lock), listener_(listener) {}
  static InstanceClaim try_claim(const std::string& folder);
  static InstanceClaim unguarded(const std::string& folder, int error);
  Role role_;
  std::string why_;
  int lock_ = -1;
  int listener_ = -1;
};

// A later launch: asks the process that holds the folder to show its window, waiting up to
// patience for a holder that is still starting to open its socket. True when it was reached.
bool ask_running_instance(const std::string& folder, std::chrono::milliseconds patience);

}  // namespace moravel_qc
