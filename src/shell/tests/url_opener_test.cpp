// The real launcher on a desktop whose only handler is ours: answers come from its result.
#include "shell/url_opener.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

namespace moravel_qc {
namespace {

namespace fs = std::filesystem;

std::optional<qc_engine::Status> open_and_wait(const std::string& uri) {
  std::optional<qc_engine::Status> answer;
  bool returned = false;
  open_uri(nullptr, uri, [&](qc_engine::Status opened) {
    EXPECT_TRUE(returned) << "answered before the hand-over returned";
    answer = std::move(opened);
  });
  returned = true;
  const gint64 end = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while (!answer && g_get_monotonic_time() < end) g_main_context_iteration(nullptr, FALSE), g_usleep(1000);
  return answer;
}

// GIO reads desktop files once per process, at the first use, so the desktop is set up before
// any test runs: its only handler is for "qc-opens:" addresses.
class OnlyOurHandler : public ::testing::Environment {
 public:
  void SetUp() override {
    fs::remove_all(home_);
    fs::create_directories(home_ / "data/applications");
    fs::create_directories(home_ / "config");
    std::ofstream(home_ / "data/applications/qc-test-handler.desktop")
        << "[Desktop Entry]\nType=Application\nName=Handler\nExec=true %u\nMimeType=x-scheme-handler/qc-opens;\n";
    std::ofstream(home_ / "config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/qc-opens=qc-test-handler.desktop\n";
    setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    // The system's data without its applications: GSettings and the MIME database stay.
    fs::create_directories(home_ / "share");
    for (const char* kept : {"glib-2.0", "mime"})
      if (fs::exists(fs::path("/usr/share") / kept))
        fs::create_directory_symlink(fs::path("/usr/share") / kept, home_ / "share" / kept);
    setenv("XDG_DATA_DIRS", (home_ / "share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (home_ / "none").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(home_); }

 private:
  const fs::path home_ = fs::temp_directory_path() / ("moravel-qc-opener-" + std::to_string(getpid()));
};
const auto* const only_our_handler = ::testing::AddGlobalTestEnvironment(new OnlyOurHandler);

TEST(UrlOpener, NoHandlerIsAFailureThatArrivesLater) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display (run under Xvfb)";
  for (const char* uri : {"https://tarnwell.example/moravel-qc/#install-ffmpeg", "qc-nothing:guide"}) {
    SCOPED_TRACE(uri);
    const auto answer = open_and_wait(uri);
    ASSERT_TRUE(answer) << "the launcher never answered";
    ASSERT_FALSE(*answer);
    EXPECT_FALSE(answer->error().empty());
  }
  const auto opened = open_and_wait("qc-opens:guide");
  ASSERT_TRUE(opened) << "the launcher never answered";
  EXPECT_TRUE(*opened) << opened->error();
}

}  // namespace
}  // namespace moravel_qc
