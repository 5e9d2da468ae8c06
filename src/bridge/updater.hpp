#pragma once
// The page's self-update calls. Builds without a signing key (the shipped one) refuse them all.
#include "qc_engine/json.hpp"
#include "qc_engine/result.hpp"

namespace moravel_qc {

inline constexpr std::string_view kUnsignedUpdatesText = "In-app updates are available in signed releases.";

class Updater {
 public:
  virtual ~Updater() = default;
  // A found update ({rid, version, currentVersion, date?, body?}) or null.
  virtual qc_engine::Result<qc_engine::Json> check(const qc_engine::Json& message) { return refuse(message); }
  virtual qc_engine::Result<qc_engine::Json> install(const qc_engine::Json& message) { return refuse(message); }
  virtual qc_engine::Result<qc_engine::Json> close(const qc_engine::Json& message) { return refuse(message); }

 private:
  static qc_engine::Result<qc_engine::Json> refuse(const qc_engine::Json&) {
    return qc_engine::fail(std::string(kUnsignedUpdatesText));
  }
};

}  // namespace moravel_qc
