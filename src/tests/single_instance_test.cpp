#include "single_instance.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

namespace moravel_qc {
namespace {

namespace fs = std::filesystem;
using Role = InstanceClaim::Role;
using namespace std::chrono_literals;

class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("moravel-qc-instance-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string folder(const std::string& name) const { return (root_ / name).string(); }

  fs::path root_;
};

TEST_F(SingleInstance, OneHolderPerFolderAndFoldersDoNotSeeEachOther) {
  auto first = InstanceClaim::claim(folder("a/moravel-qc"));
  ASSERT_EQ(first.role(), Role::First);
  EXPECT_GE(first.listener(), 0);
  EXPECT_EQ(InstanceClaim::claim(folder("a/moravel-qc")).role(), Role::Second);
  // A parallel run with a folder of its own is a first launch of its own.
  auto other = InstanceClaim::claim(folder("b/moravel-qc"));
  EXPECT_EQ(other.role(), Role::First);
  EXPECT_EQ(first.take_requests(), 0);
  EXPECT_EQ(other.take_requests(), 0);
}

TEST_F(SingleInstance, ALaterLaunchReachesTheHolderAndOnlyIt) {
  auto first = InstanceClaim::claim(folder("a"));
  auto other = InstanceClaim::claim(folder("b"));
  ASSERT_EQ(first.role(), Role::First);
  EXPECT_TRUE(ask_running_instance(folder("a"), 2s));
  EXPECT_TRUE(ask_running_instance(folder("a"), 2s));
  EXPECT_EQ(first.take_requests(), 2);
  EXPECT_EQ(first.take_requests(), 0);
  EXPECT_EQ(other.take_requests(), 0);
}

TEST_F(SingleInstance, AnEndedHolderLeavesNothingThatBlocksTheNext) {
  { auto ended = InstanceClaim::claim(folder("a")); ASSERT_EQ(ended.role(), Role::First); }
  ASSERT_TRUE(fs::exists(folder("a/instance.sock")));  // as after a quit, which tears nothing down
  auto next = InstanceClaim::claim(folder("a"));
  ASSERT_EQ(next.role(), Role::First);
  ASSERT_GE(next.listener(), 0);
  EXPECT_TRUE(ask_running_instance(folder("a"), 2s));
  EXPECT_EQ(next.take_requests(), 1);
}

TEST_F(SingleInstance, AHolderStillStartingIsWaitedForWithinThePatience) {
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(ask_running_instance(folder("a"), 150ms));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);

  std::optional<InstanceClaim> late;
  std::thread starter([&] {
    std::this_thread::sleep_for(200ms);
    late.emplace(InstanceClaim::claim(folder("a")));
  });
  EXPECT_TRUE(ask_running_instance(folder("a"), 5s));
  starter.join();
  ASSERT_EQ(late->role(), Role::First);
  EXPECT_EQ(late->take_requests(), 1);
}

TEST_F(SingleInstance, AFolderTooDeepForASocketAddressStillWorks) {
  std::string deep = "a";
  while (deep.size() < 160) deep += "/deeper-folder";
  auto first = InstanceClaim::claim(folder(deep));
  ASSERT_EQ(first.role(), Role::First);
  ASSERT_GE(first.listener(), 0);
  EXPECT_EQ(InstanceClaim::claim(folder(deep)).role(), Role::Second);
  EXPECT_TRUE(ask_running_instance(folder(deep), 2s));
  EXPECT_EQ(first.take_requests(), 1);
}

TEST_F(SingleInstance, AFolderThatCannotBeMadeRunsUnguarded) {
  std::ofstream(folder("file")) << "not a folder";
  auto claim = InstanceClaim::claim(folder("file/moravel-qc"));
  EXPECT_EQ(claim.role(), Role::Unguarded);
  EXPECT_EQ(claim.listener(), -1);
  EXPECT_EQ(claim.take_requests(), 0);
}

// The web view's helper processes, and the image a restart executes, outlive the handle they
// were started with; none of them may keep the folder held.
TEST_F(SingleInstance, AChildProcessDoesNotKeepTheFolderHeld) {
  pid_t child = -1;
  {
    auto first = InstanceClaim::claim(folder("a"));
    ASSERT_EQ(first.role(), Role::First);
    char sleep_name[] = "sleep";
    char seconds[] = "30";
    char* argv[] = {sleep_name, seconds, nullptr};
    ASSERT_EQ(posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);
  }
  const auto claim = InstanceClaim::claim(folder("a"));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(claim.role(), Role::First);
}

}  // namespace
}  // namespace moravel_qc
