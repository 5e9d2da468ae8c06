// The updater's platform-free core: the release feed, version order, minisign verification
// against signatures made by the real minisign, and installing over an executable.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/fixtures.hpp"
#include "update/minisign.hpp"
#include "update/release_feed.hpp"
#include "update/semantic_version.hpp"
#include "update/staged_install.hpp"

namespace moravel_qc::update {
namespace {

namespace fs = std::filesystem;

// Read in binary mode so signatures and installed bytes compare exactly.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Only the linux-x86_64 entry is read; the other platform's entry is empty and still accepted.
TEST(ReleaseFeed, ReadsThePlatformEntryAndRefusesBrokenFeeds) {
  const std::string good =
      R"({"version":"0.5.0","notes":"Faster.","pub_date":"2026-12-01T00:00:00Z",)"
      R"("platforms":{"linux-x86_64":{"url":"https://r.example/qc","signature":"sig"},"darwin-aarch64":{}}})";
  auto release = parse_release_feed(good);
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(release->version, "0.5.0");
  EXPECT_EQ(release->notes, "Faster.");
  EXPECT_EQ(release->url, "https://r.example/qc");
  EXPECT_EQ(release->signature, "sig");

  struct Case {
    std::string body;
    std::string error;
  };
  // The all-space body can only get the size message if size is checked before parsing, since it
  // is not valid JSON either.
  const Case cases[] = {
      {R"({"version":"0.5.0","platforms":{"darwin-aarch64":{"url":"u","signature":"s"}}})",
       "The release feed has no release for linux-x86_64."},
      {R"({"version":"0.5.0","platforms":{"linux-x86_64":{"url":"u"}}})",
       "The release feed's linux-x86_64 entry lacks its address or signature."},
      {R"({"version":"0.5.0",)", "The release feed is not valid JSON."},
      {R"(["0.5.0"])", "The release feed is not valid JSON."},
      {R"({"version":5,"platforms":{}})", "The release feed lacks a version, or a field has the wrong type."},
      {std::string(kMaxFeedBytes + 1, ' '), "The release feed is larger than 1 MiB."},
  };
  for (const auto& c : cases) {
    auto parsed = parse_release_feed(c.body);
    ASSERT_FALSE(parsed) << c.body.substr(0, 80);
    EXPECT_EQ(parsed.error(), c.error);
  }
}

TEST(ReleaseFeed, AcceptsOnlyHttpsUnlessATestBuildNamesLoopback) {
  EXPECT_TRUE(address_allowed("https://releases.example/qc/latest.json", false));
  EXPECT_FALSE(address_allowed("http://releases.example/qc/latest.json", false));
  EXPECT_FALSE(address_allowed("http://127.0.0.1:8080/latest.json", false));
  EXPECT_TRUE(address_allowed("http://127.0.0.1:8080/latest.json", true));
  EXPECT_FALSE(address_allowed("http://127.0.0.1.evil.example/latest.json", true));
  EXPECT_FALSE(address_allowed("file:///etc/passwd", true));
  EXPECT_FALSE(address_allowed("https:///path", false));
}

// is_newer(offered, current) must be strictly greater. 0.4.0-beta ranks below 0.4.0, +build.7 is
// ignored so that version equals 0.4.0, and malformed forms (a v prefix, two parts, a leading
// zero, empty) are never newer.
TEST(SemanticVersion, OffersOnlyStrictlyNewerReleases) {
  struct Case {
    const char* offered;
    bool newer;
  };
  const Case cases[] = {
      {"0.4.1", true},       {"0.10.0", true}, {"1.0.0", true},          {"0.4.0", false},
      {"0.4.0-beta", false}, {"0.3.9", false}, {"0.4.0+build.7", false}, {"0.5.0-rc.1", true},
      {"v0.5.0", false},     {"0.5", false},   {"00.5.0", false},        {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_newer(c.offered, "0.4.0"), c.newer) << c.offered;

  // Each entry must be newer than the one before: beta.2 comes before beta.11 because numeric
  // identifiers compare as numbers, alpha before alpha.1 because fewer identifiers rank lower, and
  // every pre-release before 1.0.0.
  const char* ordered[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                           "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0"};
  for (size_t i = 1; i < std::size(ordered); ++i)
    EXPECT_TRUE(is_newer(ordered[i], ordered[i - 1])) << ordered[i] << " after " << ordered[i - 1];
}

// Keys and signatures made by Debian's minisign, once per test run.
class Minisign : public ::testing::Test {
 protected:
  // Runs once for the suite. It makes key pairs a and b with -W (no password) and writes a release
  // of just over 300000 bytes for later signing.
  static void SetUpTestSuite() {
    dir_ = qc_test::scratch_dir("minisign");
    for (const char* name : {"a", "b"}) {
      std::string base = dir_ + "/" + name;
      fs::remove(base + ".pub");
      fs::remove(base + ".sec");
      int status = 0;
      qc_test::run_capture({"minisign", "-G", "-W", "-p", base + ".pub", "-s", base + ".sec"}, &status);
      ASSERT_EQ(status, 0) << "minisign could not make a key";
    }
    write_text(dir_ + "/release", "release bytes\n" + std::string(300000, 'x'));
  }

  // Signs file with key, using the trusted comment "version 0.5.0"; -l selects the legacy mode
  // that signs the whole file instead of its hash. The output name includes the key and the mode
  // so signatures never overwrite each other.
  static std::string sign(const std::string& key, const std::string& file, bool legacy = false) {
    std::string out = file + (legacy ? ".legacy" : "") + "." + key + ".minisig";
    std::vector<std::string> argv = {"minisign", "-S", "-s",           dir_ + "/" + key + ".sec", "-m", file, "-x",
                                     out,        "-t", "version 0.5.0"};
    if (legacy) argv.push_back("-l");
    int status = 0;
    qc_test::run_capture(argv, &status);
    EXPECT_EQ(status, 0);
    return read_text(out);
  }

  static PublicKey key(const std::string& name) {
    auto parsed = parse_public_key(read_text(dir_ + "/" + name + ".pub"));
    EXPECT_TRUE(parsed) << parsed.error();
    return *parsed;
  }

  // Returns the parse failure, an open failure, or verify_file's result for the file's descriptor
  // and size.
  static qc_engine::Status check(const PublicKey& key, const std::string& signature_text, const std::string& file) {
    auto signature = parse_signature(signature_text);
    if (!signature) return signature.failure();
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return qc_engine::fail("cannot open " + file);
    auto verified = verify_file(key, *signature, fd, fs::file_size(file));
    ::close(fd);
    return verified;
  }

  static inline std::string dir_;
};

TEST_F(Minisign, VerifiesGoodSignaturesAndRefusesEveryAlteration) {
  const std::string release = dir_ + "/release";
  const std::string signature = sign("a", release);
  const std::string legacy = sign("a", release, true);

  EXPECT_TRUE(check(key("a"), signature, release));
  EXPECT_TRUE(check(key("a"), legacy, release));
  write_text(dir_ + "/empty", "");
  // An empty file must verify in both modes.
  EXPECT_TRUE(check(key("a"), sign("a", dir_ + "/empty", true), dir_ + "/empty"));
  EXPECT_TRUE(check(key("a"), sign("a", dir_ + "/empty"), dir_ + "/empty"));

  // The same files, wrapped as release feeds carry them.
  std::string pub = read_text(dir_ + "/a.pub");
  // The public key file as base64 on one line, the form a release feed carries.
  auto wrapped = qc_test::run_capture({"sh", "-c", "base64 -w0 < \"$1\"", "sh", dir_ + "/a.pub"});
  ASSERT_EQ(wrapped.size(), 152u) << "a one-line public key is 152 characters";
  auto from_wrapped = parse_public_key(wrapped);
  ASSERT_TRUE(from_wrapped) << from_wrapped.error();
  EXPECT_TRUE(check(*from_wrapped, signature, release));

  std::string flipped = read_text(release);
  // Flips one bit at byte 1000, well inside the release, so only the content changes.
  flipped[1000] ^= 0x01;
  write_text(dir_ + "/flipped", flipped);
  for (const auto& sig : {signature, legacy})
    EXPECT_EQ(check(key("a"), sig, dir_ + "/flipped").error(),
              "The update's signature does not match the downloaded file.");
  // Key b is refused with its own message, distinct from a content mismatch.
  EXPECT_EQ(check(key("b"), signature, release).error(), "The update was signed with another key.");

  std::string tampered = signature;
  // 13 is the length of "version 0.5.0"; the replacement keeps the length but changes the signed
  // comment.
  tampered.replace(tampered.find("version 0.5.0"), 13, "version 9.9.9");
  EXPECT_EQ(check(key("a"), tampered, release).error(), "The update's signature comment has been altered.");

  EXPECT_FALSE(parse_public_key("not a key"));
  EXPECT_FALSE(parse_signature("untrusted comment: x\nAAAA\n"));
}

// Each test gets a fresh app folder holding only a 0755 "old program"; leftovers lists every other
// entry, so stray temporary files show up.
class Install : public Minisign {
 protected:
  void SetUp() override {
    exe_ = dir_ + "/app/moravel_qc";
    fs::remove_all(dir_ + "/app");
    fs::create_directories(dir_ + "/app");
    write_text(exe_, "old program");
    ::chmod(exe_.c_str(), 0755);
  }

  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_ + "/app"))
      if (e.path().filename() != "moravel_qc") names.push_back(e.path().filename());
    return names;
  }

  // Writes in 64 KiB chunks and returns the first failing write's status without writing further.
  static qc_engine::Status feed(StagedInstall& staged, const std::string& bytes) {
    for (size_t at = 0; at < bytes.size(); at += 65536) {
      auto chunk = bytes.substr(at, 65536);
      if (auto s = staged.write(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size()); !s) return s;
    }
    return qc_engine::success();
  }

  std::string exe_;
};

TEST_F(Install, ReplacesTheExecutableOnlyWithACompleteSignedDownload) {
  const std::string release = dir_ + "/release";
  auto signature = parse_signature(sign("a", release));
  ASSERT_TRUE(signature);
  auto staged = StagedInstall::begin(exe_, key("a"), *signature);
  ASSERT_TRUE(staged) << staged.error();
  ASSERT_TRUE(feed(*staged, read_text(release)));
  // The installed file must match the download, keep mode 0755, and leave no temporary file
  // behind.
  ASSERT_TRUE(staged->commit());
  EXPECT_EQ(read_text(exe_), read_text(release));
  struct stat st {};
  ASSERT_EQ(::stat(exe_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Install, LeavesTheOldExecutableAfterEveryFailure) {
  const std::string release = dir_ + "/release";
  const std::string bytes = read_text(release);
  auto signature = parse_signature(sign("a", release));
  ASSERT_TRUE(signature);

  {  // Interrupted mid-download: the download is dropped unfinished.
    auto staged = StagedInstall::begin(exe_, key("a"), *signature);
    ASSERT_TRUE(staged);
    // Dropping staged without commit must remove its partial download.
    ASSERT_TRUE(feed(*staged, bytes.substr(0, bytes.size() / 2)));
  }
  EXPECT_EQ(read_text(exe_), "old program");
  EXPECT_TRUE(leftovers().empty());

  {  // The rename fails.
    // The last argument replaces the rename; failing with EXDEV checks that commit reports errno
    // and cleans up.
    auto staged = StagedInstall::begin(exe_, key("a"), *signature, kMaxReleaseBytes, [](const char*, const char*) {
      errno = EXDEV;
      return -1;
    });
    ASSERT_TRUE(staged);
    ASSERT_TRUE(feed(*staged, bytes));
    auto committed = staged->commit();
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error(), std::string("Replacing the application: ") + std::strerror(EXDEV));
  }
  EXPECT_EQ(read_text(exe_), "old program");
  EXPECT_TRUE(leftovers().empty());

  {  // Signed with another key.
    // The signature was made with key a, so commit refuses once the whole file has been written.
    auto staged = StagedInstall::begin(exe_, key("b"), *signature);
    ASSERT_TRUE(staged);
    ASSERT_TRUE(feed(*staged, bytes));
    EXPECT_EQ(staged->commit().error(), "The update was signed with another key.");
  }
  {  // Larger than allowed.
    // A limit of 1000 bytes: the whole release overflows it, and 1000 / 1048576 rounds down to the
    // "0 MiB" in the message.
    auto staged = StagedInstall::begin(exe_, key("a"), *signature, 1000);
    ASSERT_TRUE(staged);
    EXPECT_EQ(feed(*staged, bytes).error(), "The update is larger than 0 MiB.");
  }
  EXPECT_EQ(read_text(exe_), "old program");
  EXPECT_TRUE(leftovers().empty());
}

// Only names made of ".moravel_qc-update-" plus exactly six letters or digits are removed, and
// only if they are regular files not held by a running download. The wrong length, a hyphen, a
// missing dot, an empty suffix, a directory and a symlink are all kept, so the count is 2.
TEST_F(Install, StartUpRemovesOnlyDownloadsThatNoOneHolds) {
  const std::string app = dir_ + "/app/";
  const char* leftovers_of_ended_runs[] = {".moravel_qc-update-AbC123", ".moravel_qc-update-000000"};
  const char* others[] = {".moravel_qc-update-AbC12",
                          ".moravel_qc-update-AbC1234",
                          ".moravel_qc-update-Ab-123",
                          "moravel_qc-update-AbC123",
                          ".moravel_qc-update-",
                          ".tmpAbC123",
                          "notes.txt"};
  for (const char* name : leftovers_of_ended_runs) write_text(app + name, "half a release");
  for (const char* name : others) write_text(app + name, "keep");
  fs::create_directory(app + ".moravel_qc-update-Dir123");
  write_text(dir_ + "/elsewhere", "keep");
  fs::create_symlink(dir_ + "/elsewhere", app + ".moravel_qc-update-Lnk123");

  auto signature = parse_signature(sign("a", dir_ + "/release"));
  ASSERT_TRUE(signature);
  auto running = StagedInstall::begin(exe_, key("a"), *signature);  // another instance's download
  ASSERT_TRUE(running);
  const std::string release = read_text(dir_ + "/release");
  ASSERT_TRUE(feed(*running, release.substr(0, 1000)));

  EXPECT_EQ(remove_leftover_downloads(exe_), 2u);
  std::vector<std::string> kept = leftovers();
  std::sort(kept.begin(), kept.end());
  std::vector<std::string> expected(std::begin(others), std::end(others));
  expected.insert(expected.end(), {".moravel_qc-update-Dir123", ".moravel_qc-update-Lnk123",
                                   fs::path(running->temporary_path()).filename()});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(kept, expected);
  EXPECT_EQ(read_text(dir_ + "/elsewhere"), "keep");
  EXPECT_EQ(read_text(exe_), "old program");

  // The running download still installs.
  ASSERT_TRUE(feed(*running, release.substr(1000)));
  ASSERT_TRUE(running->commit());
  EXPECT_EQ(read_text(exe_), release);
}

// The process's private writable memory (heap and anonymous mappings) in bytes.
uint64_t data_bytes() {
  // VmData is given in kB; substr(7) drops the label, stoull skips the spaces and stops at " kB",
  // and 0 means the line was not found.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmData:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  return 0;
}

// Stages and installs the file while the private memory may grow by headroom only; 0 once
// installed.
int install_within(uint64_t headroom, const std::string& exe, const PublicKey& key, const Signature& signature,
                   const std::string& file) {
  // Soft and hard limits are both set, so the process cannot raise them again. The return codes 2
  // to 5 name the step that failed for the exit check.
  const uint64_t limit = data_bytes() + headroom;
  const rlimit data{limit, limit};
  if (::setrlimit(RLIMIT_DATA, &data) != 0) return 2;
  auto staged = StagedInstall::begin(exe, key, signature);
  if (!staged) return 3;
  std::ifstream in(file, std::ios::binary);
  std::vector<char> chunk(1 << 16);
  // The last read is short and sets failbit, but gcount is still positive, so that final piece is
  // also written.
  while (in.read(chunk.data(), std::streamsize(chunk.size())) || in.gcount() > 0)
    if (!staged->write(reinterpret_cast<const uint8_t*>(chunk.data()), size_t(in.gcount()))) return 4;
  return staged->commit() ? 0 : 5;
}

TEST_F(Install, VerifyingABigReleaseHoldsNoCopyOfIt) {
  // Larger than the headroom below; every signature kind, the legacy one signing the whole file.
  constexpr uint64_t kRelease = 64ull << 20, kHeadroom = 16ull << 20;
  const std::string big = dir_ + "/big-release";
  {
    std::ofstream out(big, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (uint64_t i = 0; i < kRelease; i += block.size()) {
      // Stamps each 1 MiB block with its index (i >> 20), so blocks differ and a misplaced block
      // would fail verification.
      block[0] = char(i >> 20);
      out << block;
    }
  }
  for (const bool legacy : {true, false}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    auto signature = parse_signature(sign("a", big, legacy));
    ASSERT_TRUE(signature);
    ASSERT_EQ(signature->prehashed, !legacy);
    // In a child whose private memory may grow by the headroom only: a copy of the release
    // cannot be allocated there, while the page cache that maps the file does not count.
    EXPECT_EXIT(std::_Exit(install_within(kHeadroom, exe_, key("a"), *signature, big)), ::testing::ExitedWithCode(0),
                "");
    // The child's commit replaced the file on disk; it is then reset for the next signature kind.
    EXPECT_EQ(fs::file_size(exe_), kRelease);
    write_text(exe_, "old program");
  }
  fs::remove(big);
}

}  // namespace
}  // namespace moravel_qc::update
