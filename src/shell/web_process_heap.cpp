#include "shell/web_process_heap.hpp"

#include <glib.h>

namespace moravel_qc {

namespace {
constexpr const char* kVariable = "GLIBC_TUNABLES";
}

// Both run on the main thread before the page sends its first command, while no other thread
// starts a process or reads the environment.
void WebProcessHeap::apply() {
  if (applied_) return;
  const char* existing = g_getenv(kVariable);
  previous_ = existing ? std::optional<std::string>(existing) : std::nullopt;
  std::string tunables = kTunables;
  if (existing && *existing) tunables += std::string(":") + existing;
  g_setenv(kVariable, tunables.c_str(), TRUE);
  applied_ = true;
}

void WebProcessHeap::restore() {
  if (!applied_) return;
  if (previous_)
    g_setenv(kVariable, previous_->c_str(), TRUE);
  else
    g_unsetenv(kVariable);
  applied_ = false;
}

}  // namespace moravel_qc
