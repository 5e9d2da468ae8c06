#pragma once
// The self-update facility: checks the release feed over libsoup, downloads a newer release
// beside the executable, verifies its minisign signature and installs it by rename. Network
// calls run on the updater's own threads; replies and progress go through the callbacks.
#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "bridge/updater.hpp"
#include "commands/worker_pool.hpp"
#include "qc_engine/json.hpp"
#include "qc_engine/result.hpp"
#include "shell/gobject_ptr.hpp"
#include "update/release_feed.hpp"

namespace moravel_qc {

struct UpdaterSettings {
  std::string endpoint;         // the release feed address
  std::string pubkey;           // minisign public key; blank switches updates off
  std::string current_version;  // "0.4.0"
  std::string executable;       // the installed program that a release replaces
  bool allow_loopback_http = false;
  // A download fails once a whole stall_limit passes without progress_bytes arriving: a server
  // that trickles a byte now and then never trips the connection's own idle timeout.
  std::chrono::milliseconds stall_limit{30000};
  uint64_t progress_bytes = 16 << 10;
};

class SignedUpdater final : public Updater {
 public:
  explicit SignedUpdater(UpdaterSettings settings);
  // Cancels the requests in flight and waits for their replies, which report the cancel.
  ~SignedUpdater() override;

  bool enabled() const;

  // {timeoutMs} → {rid, version, currentVersion, date, body} for a newer release, or null.
  void check(const qc_engine::Json& message, Reply reply) override;
  // {rid} → null once the release is installed.
  void install(const qc_engine::Json& message, Push push, Reply reply) override;
  // {rid} → null; forgets the found release.
  qc_engine::Result<qc_engine::Json> close(const qc_engine::Json& message) override;

 private:
  // A cancellable for one request, cancelled already when the updater is going.
  GObjectPtr<GCancellable> begin_request();
  void end_request(GObjectPtr<GCancellable> cancellable);

  UpdaterSettings settings_;
  std::mutex mutex_;
  uint64_t next_rid_ = 1;
  std::map<uint64_t, update::Release> found_;
  std::set<GCancellable*> running_;  // referenced
  bool stopping_ = false;
  // Last, so its threads are joined before anything they use goes.
  WorkerPool requests_;
};

}  // namespace moravel_qc
