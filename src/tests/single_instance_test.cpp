#include "single_instance.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>

#include <cstring>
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
  static InstanceClaim claim(const std::string& where) { return InstanceClaim::claim(where, 2s); }

  fs::path root_;
};

TEST_F(SingleInstance, OneHolderPerFolderAndFoldersDoNotSeeEachOther) {
  auto first = claim(folder("a/moravel-qc"));
  ASSERT_EQ(first.role(), Role::First);
  EXPECT_GE(first.listener(), 0);
  // A later launch asks the holder to show its window.
  EXPECT_EQ(claim(folder("a/moravel-qc")).role(), Role::Second);
  EXPECT_EQ(first.take_requests(), 1);
  // A parallel run with a folder of its own is a first launch of its own.
  auto other = claim(folder("b/moravel-qc"));
  EXPECT_EQ(other.role(), Role::First);
  EXPECT_EQ(first.take_requests(), 0);
  EXPECT_EQ(other.take_requests(), 0);
}

TEST_F(SingleInstance, ALaterLaunchReachesTheHolderAndOnlyIt) {
  auto first = claim(folder("a"));
  auto other = claim(folder("b"));
  ASSERT_EQ(first.role(), Role::First);
  EXPECT_TRUE(ask_running_instance(folder("a"), 2s));
  EXPECT_TRUE(ask_running_instance(folder("a"), 2s));
  EXPECT_EQ(first.take_requests(), 2);
  EXPECT_EQ(first.take_requests(), 0);
  EXPECT_EQ(other.take_requests(), 0);
}

TEST_F(SingleInstance, AnEndedHolderLeavesNothingThatBlocksTheNext) {
  {
    auto ended = claim(folder("a"));
    ASSERT_EQ(ended.role(), Role::First);
  }
  ASSERT_TRUE(fs::exists(folder("a/instance.sock")));  // as after a quit, which tears nothing down
  auto next = claim(folder("a"));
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
    late.emplace(claim(folder("a")));
  });
  EXPECT_TRUE(ask_running_instance(folder("a"), 5s));
  starter.join();
  ASSERT_EQ(late->role(), Role::First);
  EXPECT_EQ(late->take_requests(), 1);
}

// A quit followed at once by a launch: the old process holds the lock for a moment longer,
// with its socket already gone. The launch must open its own window, not end unseen.
TEST_F(SingleInstance, AHolderThatIsEndingGivesWayToTheNextLaunch) {
  fs::create_directories(folder("a"));
  const int ending = open(folder("a/instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(ending, 0);
  ASSERT_EQ(flock(ending, LOCK_EX), 0);
  EXPECT_EQ(InstanceClaim::claim(folder("a"), 0ms).role(), Role::Second);
  std::thread ends([&] {
    std::this_thread::sleep_for(200ms);
    close(ending);
  });
  auto next = InstanceClaim::claim(folder("a"), 5s);
  ends.join();
  EXPECT_EQ(next.role(), Role::First);
  EXPECT_GE(next.listener(), 0);
}

TEST_F(SingleInstance, AFolderTooDeepForASocketAddressStillWorks) {
  std::string deep = "a";
  while (deep.size() < 160) deep += "/deeper-folder";
  auto first = claim(folder(deep));
  ASSERT_EQ(first.role(), Role::First);
  ASSERT_GE(first.listener(), 0);
  EXPECT_EQ(claim(folder(deep)).role(), Role::Second);
  EXPECT_EQ(first.take_requests(), 1);
}

TEST_F(SingleInstance, AFolderThatCannotBeMadeRunsUnguarded) {
  std::ofstream(folder("file")) << "not a folder";
  auto unguarded = claim(folder("file/moravel-qc"));
  EXPECT_EQ(unguarded.role(), Role::Unguarded);
  EXPECT_EQ(unguarded.listener(), -1);
  EXPECT_EQ(unguarded.take_requests(), 0);
  // Two windows may then run at once: the claim says why, for the start to tell the user.
  EXPECT_THAT(unguarded.unguarded_why(),
              testing::StartsWith("Moravel QC could not lock its data folder " + folder("file/moravel-qc") + " (" +
                                  std::strerror(ENOTDIR) + "), so it cannot tell whether another of its windows"));
  EXPECT_EQ(claim(folder("a")).unguarded_why(), "");
}

// The web view's helper processes, and the image a restart executes, outlive the handle they
// were started with; none of them may keep the folder held.
TEST_F(SingleInstance, AChildProcessDoesNotKeepTheFolderHeld) {
  pid_t child = -1;
  {
    auto first = claim(folder("a"));
    ASSERT_EQ(first.role(), Role::First);
    char sleep_name[] = "sleep";
    char seconds[] = "30";
    char* argv[] = {sleep_name, seconds, nullptr};
    ASSERT_EQ(posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);
  }
  const auto again = claim(folder("a"));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(again.role(), Role::First);
}

}  // namespace
}  // namespace moravel_qc
