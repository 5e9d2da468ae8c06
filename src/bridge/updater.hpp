#pragma once
// The page's self-update calls. Builds without a signing key (the shipped one) refuse them all.
#include <cstdint>
#include <functional>
#include <string_view>

#include "qc_engine/json.hpp"
#include "qc_engine/result.hpp"

namespace moravel_qc {

inline constexpr std::string_view kUnsignedUpdatesText = "In-app updates are available in signed releases.";

class Updater {
 public:
  // Called once, from any thread, maybe long after the call that was given it.
  using Reply = std::function<void(qc_engine::Result<qc_engine::Json>)>;
  // One install event ({"event": "Started" | "Progress" | "Finished", ...}) of the update `rid`.
  using Push = std::function<void(uint64_t rid, qc_engine::Json event)>;

  virtual ~Updater() = default;
  // A found update ({rid, version, currentVersion, date, body}) or null.
  virtual void check(const qc_engine::Json&, Reply reply) { reply(refuse()); }
  virtual void install(const qc_engine::Json&, Push, Reply reply) { reply(refuse()); }
  virtual qc_engine::Result<qc_engine::Json> close(const qc_engine::Json&) { return refuse(); }

 private:
  static qc_engine::Result<qc_engine::Json> refuse() { return qc_engine::fail(std::string(kUnsignedUpdatesText)); }
};

}  // namespace moravel_qc
