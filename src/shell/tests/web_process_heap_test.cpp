// What a process started by the host sees of glibc's tunables, before, during and after.
#include "shell/web_process_heap.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace moravel_qc {
namespace {

std::string child_tunables() {
  gchar* out = nullptr;
  const gchar* argv[] = {"/bin/sh", "-c", "printf %s \"${GLIBC_TUNABLES-unset}\"", nullptr};
  EXPECT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out,
                           nullptr, nullptr, nullptr));
  std::string text = out ? out : "";
  g_free(out);
  return text;
}

TEST(WebProcessHeap, ChildrenStartedMeanwhileGetTheTunablesAndLaterOnesTheUsersOwn) {
  const std::string ours = WebProcessHeap::kTunables;
  struct Case {
    std::optional<std::string> user;
    std::string meanwhile;
    std::string after;
  };
  const Case cases[] = {
      {std::nullopt, ours, "unset"},
      {std::string(""), ours, ""},
      // The user's own setting comes after ours, so glibc keeps theirs.
      {std::string("glibc.malloc.arena_max=8"), ours + ":glibc.malloc.arena_max=8", "glibc.malloc.arena_max=8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user.value_or("(unset)"));
    if (c.user)
      g_setenv("GLIBC_TUNABLES", c.user->c_str(), TRUE);
    else
      g_unsetenv("GLIBC_TUNABLES");
    WebProcessHeap heap;
    heap.apply();
    heap.apply();  // a second call must not take ours for the user's
    EXPECT_EQ(child_tunables(), c.meanwhile);
    heap.restore();
    EXPECT_EQ(child_tunables(), c.after);
    heap.restore();
    EXPECT_EQ(child_tunables(), c.after);
  }
  g_unsetenv("GLIBC_TUNABLES");
}

}  // namespace
}  // namespace moravel_qc
