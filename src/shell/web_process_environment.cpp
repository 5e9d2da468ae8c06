#include "shell/web_process_environment.hpp"

#include <glib.h>

namespace moravel_qc {

namespace {

std::optional<std::string> current(const char* name) {
  const char* value = g_getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

// Both run on the main thread before the page sends its first command, while no other thread
// starts a process or reads the environment.
void WebProcessEnvironment::apply() {
  if (applied_) return;
  const auto put_first = [this](const char* name, std::string ours, const char* separator) {
    const auto users = current(name);
    saved_.push_back({name, users});
    if (users && !users->empty()) ours += separator + *users;
    g_setenv(name, ours.c_str(), TRUE);
  };
  put_first("GLIBC_TUNABLES", kTunables, ":");
  put_first("GST_PLUGIN_FEATURE_RANK", kFeatureRanks, ",");
  saved_.push_back({"http_proxy", current("http_proxy")});
  g_unsetenv("http_proxy");
  applied_ = true;
}

void WebProcessEnvironment::restore() {
  if (!applied_) return;
  for (const auto& saved : saved_) {
    if (saved.value)
      g_setenv(saved.name.c_str(), saved.value->c_str(), TRUE);
    else
      g_unsetenv(saved.name.c_str());
  }
  saved_.clear();
  applied_ = false;
}

}  // namespace moravel_qc
