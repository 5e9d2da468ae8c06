// What a process started by the host sees of the environment, before, during and after.
#include "shell/web_process_environment.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace moravel_qc {
namespace {

std::string child_sees(const std::string& name) {
  gchar* out = nullptr;
  const std::string script = "printf %s \"${" + name + "-unset}\"";
  const gchar* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
  EXPECT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out,
                           nullptr, nullptr, nullptr));
  std::string text = out ? out : "";
  g_free(out);
  return text;
}

TEST(WebProcessEnvironment, ChildrenStartedMeanwhileGetOursAndLaterOnesTheUsersOwn) {
  const std::string tunables = WebProcessEnvironment::kTunables;
  const std::string ranks = WebProcessEnvironment::kFeatureRanks;
  struct Case {
    std::string name;
    std::optional<std::string> user;
    std::string meanwhile;
    std::string after;
  };
  const Case cases[] = {
      {"GLIBC_TUNABLES", std::nullopt, tunables, "unset"},
      {"GLIBC_TUNABLES", std::string(""), tunables, ""},
      // The user's own setting comes after ours, so glibc keeps theirs.
      {"GLIBC_TUNABLES", std::string("glibc.malloc.arena_max=8"), tunables + ":glibc.malloc.arena_max=8",
       "glibc.malloc.arena_max=8"},
      {"GST_PLUGIN_FEATURE_RANK", std::nullopt, ranks, "unset"},
      // GStreamer applies the list in order, so a rank the user gives souphttpsrc still wins.
      {"GST_PLUGIN_FEATURE_RANK", std::string("souphttpsrc:NONE,vah264dec:MAX"),
       ranks + ",souphttpsrc:NONE,vah264dec:MAX", "souphttpsrc:NONE,vah264dec:MAX"},
      // The movie is on this machine: a proxy would get the request, and the movie's key, instead.
      {"http_proxy", std::string("http://proxy.example:3128"), "unset", "http://proxy.example:3128"},
      {"http_proxy", std::nullopt, "unset", "unset"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + "=" + c.user.value_or("(unset)"));
    if (c.user)
      g_setenv(c.name.c_str(), c.user->c_str(), TRUE);
    else
      g_unsetenv(c.name.c_str());
    WebProcessEnvironment environment;
    environment.apply();
    environment.apply();  // a second call must not take ours for the user's
    EXPECT_EQ(child_sees(c.name), c.meanwhile);
    environment.restore();
    EXPECT_EQ(child_sees(c.name), c.after);
    environment.restore();
    EXPECT_EQ(child_sees(c.name), c.after);
    g_unsetenv(c.name.c_str());
  }
}

// A 1080p frame the web process frees and takes again must come from an arena that keeps it: a
// frame mapped on its own is faulted in page by page on each use. Buffers far larger than a
// frame still go back to the system when freed. glibc reads its tunables only when a process
// starts, so the heap is probed in a child started with ours.
constexpr const char* kHeapProbe = "MORAVEL_QC_HEAP_PROBE";

TEST(WebProcessHeapProbe, InChild) {
  if (!g_getenv(kHeapProbe)) GTEST_SKIP() << "runs in the child that the test below starts";
  constexpr size_t frame = 1920 * 1080 * 4;
  constexpr size_t huge = 48u << 20;
  void* first = std::malloc(frame);
  ASSERT_NE(first, nullptr);
  std::memset(first, 1, frame);
  EXPECT_EQ(mallinfo2().hblkhd, 0u) << "the frame was mapped on its own";
  std::free(first);
  EXPECT_GE(mallinfo2().arena, frame) << "the freed frame went back to the system";
  void* big = std::malloc(huge);
  ASSERT_NE(big, nullptr);
  EXPECT_GE(mallinfo2().hblkhd, huge);
  std::free(big);
  EXPECT_EQ(mallinfo2().hblkhd, 0u);
}

TEST(WebProcessEnvironment, FrameSizedBuffersStayInTheWebProcessHeap) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator stands in for glibc's";
#endif
  gchar** env = g_get_environ();
  env = g_environ_setenv(env, "GLIBC_TUNABLES", WebProcessEnvironment::kTunables, TRUE);
  env = g_environ_setenv(env, kHeapProbe, "1", TRUE);
  const gchar* argv[] = {"/proc/self/exe", "--gtest_filter=WebProcessHeapProbe.InChild", nullptr};
  gchar* out = nullptr;
  gint status = -1;
  ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(argv), env, G_SPAWN_DEFAULT, nullptr, nullptr, &out, nullptr,
                           &status, nullptr));
  g_strfreev(env);
  const std::string text = out ? out : "";
  g_free(out);
  EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << text;
  EXPECT_NE(text.find("[  PASSED  ] 1 test"), std::string::npos) << text;
}

}  // namespace
}  // namespace moravel_qc
