/*
 * Tests folder_can_hold_data on folders made fresh for each test under the system temp directory:
 * a folder it can create and write, a path that runs through a plain file, and a small tmpfs that
 * is filled to the brim, emptied and then remounted read-only. The fixture names each root after
 * the process id and the test name, so runs and tests never share a root.
 */
#include "data_folder.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace moravel_qc {
namespace {

namespace fs = std::filesystem;

class DataFolderCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("moravel-qc-folder-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    // MNT_DETACH unmounts even while something still uses the mount. Where nothing was mounted the
    // call has no effect, and its result is ignored, so one TearDown serves every test.
    umount2(root_.c_str(), MNT_DETACH);
    fs::remove_all(root_);
  }
  fs::path root_;
};

TEST_F(DataFolderCheck, AWritableFolderHoldsDataAndKeepsNothingOfTheCheck) {
  EXPECT_TRUE(folder_can_hold_data((root_ / "moravel-qc" / "webkit").string()));
  // The check must create the folder and leave no probe file or other trace inside it.
  EXPECT_TRUE(fs::is_empty(root_ / "moravel-qc" / "webkit"));
}

TEST_F(DataFolderCheck, AFolderThatCannotBeMadeHoldsNothing) {
  std::ofstream((root_ / "file").string()) << "not a folder";
  EXPECT_FALSE(folder_can_hold_data((root_ / "file" / "webkit").string()));
}

// A small full file system and a read-only one, where this machine lets the test mount them.
TEST_F(DataFolderCheck, AFullOrReadOnlyFolderHoldsNothing) {
  if (mount("tmpfs", root_.c_str(), "tmpfs", 0, "size=256k") != 0)
    GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
  EXPECT_TRUE(folder_can_hold_data(root_.string()));
  {
    std::ofstream fill((root_ / "fill").string(), std::ios::binary);
    const std::string block(4096, '\0');
    // Writes 4 KiB blocks until a write or flush fails, which on the 256 KiB tmpfs means the file
    // system is full. The stream closes at the brace, before the check runs.
    while (fill.write(block.data(), static_cast<std::streamsize>(block.size())) && fill.flush()) {
    }
  }
  EXPECT_FALSE(folder_can_hold_data(root_.string()));
  fs::remove(root_ / "fill");
  EXPECT_TRUE(folder_can_hold_data(root_.string()));
  ASSERT_EQ(mount(nullptr, root_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
  EXPECT_FALSE(folder_can_hold_data(root_.string()));
}

}  // namespace
}  // namespace moravel_qc
