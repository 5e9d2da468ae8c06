// The updater against a loopback server that sends its release at a chosen pace.
#include "shell/signed_updater.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <semaphore>
#include <sstream>
#include <thread>

#include "support/fixtures.hpp"
#include "tests/reply_files.hpp"

namespace moravel_qc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qc_engine::Json;

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A listening socket on a free loopback port, into `listener`; gives its origin.
std::string listen_on_loopback(int& listener) {
  // Binding to port 0 lets the kernel choose a free port, which getsockname then reads back into
  // address.
  listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // A failure marks the test failed but still returns an origin.
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener, 8) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    ADD_FAILURE() << "no loopback socket";
  return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

// Serves the feed at /feed and the release at /release: first `head` bytes at once, then
// `step` bytes every `pause` until the end.
class PacedServer {
 public:
  // Serves on its own thread from construction, one connection at a time.
  PacedServer(std::string release, std::string signature, size_t head, size_t step, std::chrono::milliseconds pause)
      : release_(std::move(release)), signature_(std::move(signature)), head_(head), step_(step), pause_(pause) {
    origin_ = listen_on_loopback(listener_);
    thread_ = std::thread([this] { serve(); });
  }
  ~PacedServer() {
    // Set first so a release being paced stops at its next step; shutting the listener makes
    // accept4 fail, which ends serve.
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  std::string feed() const { return origin_ + "/feed"; }

 private:
  void serve() {
    for (;;) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      std::string request;
      char buffer[4096];
      // Reads until the blank line that ends the headers; a closed or failed read stops early with
      // what arrived.
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, size_t(n));
      }
      const auto send_all = [&](std::string_view bytes) {
        while (!bytes.empty()) {
          const ssize_t n = ::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
          if (n <= 0) return false;
          bytes.remove_prefix(size_t(n));
        }
        return true;
      };
      const auto head = [&](size_t length) {
        // Connection: close makes the client open a new connection for each request, matching
        // serve closing each connection after one response.
        return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
      };
      // A prefix test; a request for any other path gets no answer and is closed.
      if (request.rfind("GET /feed ", 0) == 0) {
        // Version 0.5.0 is newer than the 0.4.0 the tests run as, so each check offers it, with
        // the release address on this same server.
        const std::string body =
            Json{{"version", "0.5.0"},
                 {"notes", "Faster scans."},
                 {"pub_date", "2026-12-01T00:00:00Z"},
                 {"platforms", {{"linux-x86_64", {{"url", origin_ + "/release"}, {"signature", signature_}}}}}}
                .dump();
        send_all(head(body.size()) + body);
      } else if (request.rfind("GET /release ", 0) == 0) {
        // Content-Length always names the whole release while its bytes come in pieces. With head
        // 1000, step 1 and pause 100 ms, 1000 bytes go at once and then ten bytes a second; a head
        // of SIZE_MAX sends everything in this first write.
        bool open = send_all(head(release_.size()) + release_.substr(0, head_));
        // Stops when the client has gone or the server is stopping.
        for (size_t at = head_; open && at < release_.size() && !stopping_; at += step_) {
          std::this_thread::sleep_for(pause_);
          open = send_all(std::string_view(release_).substr(at, step_));
        }
      }
      ::close(client);
    }
  }

  std::string release_, signature_;
  size_t head_, step_;
  std::chrono::milliseconds pause_;
  int listener_ = -1;
  std::string origin_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// Takes connections and reads their requests, but never answers until it is destroyed.
class SilentServer {
 public:
  SilentServer() {
    origin_ = listen_on_loopback(listener_);
    // Each accepted client is kept open and unanswered, so its request waits until the server is
    // destroyed.
    thread_ = std::thread([this] {
      for (;;) {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        clients_.push_back(client);
        accepted_.release();
      }
    });
  }
  ~SilentServer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
    // Clients are closed only after the thread is joined, so clients_ is no longer being appended
    // to.
    for (const int client : clients_) ::close(client);
  }
  std::string feed() const { return origin_ + "/feed"; }
  // Waits up to ten seconds for one accepted connection.
  bool wait_for_client() { return accepted_.try_acquire_for(10s); }

 private:
  int listener_ = -1;
  std::string origin_;
  std::vector<int> clients_;
  std::counting_semaphore<8> accepted_{0};
  std::thread thread_;
};

// With a 60 s timeout, only the destructor's cancel can end the check within 5 s. The promise must
// already be set when reset returns, so the reply came before destruction finished.
TEST(UpdaterLifetime, GoingAwayCancelsACheckInFlightAndRepliesFirst) {
  SilentServer server;
  UpdaterSettings settings;
  settings.endpoint = server.feed();
  settings.pubkey = "any key switches updates on";
  settings.current_version = "0.4.0";
  settings.allow_loopback_http = true;
  auto updater = std::make_unique<SignedUpdater>(settings);
  std::promise<qc_engine::Result<Json>> answered;
  updater->check({{"timeoutMs", 60000}}, [&](qc_engine::Result<Json> r) { answered.set_value(std::move(r)); });
  ASSERT_TRUE(server.wait_for_client());
  const auto start = std::chrono::steady_clock::now();
  updater.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  auto future = answered.get_future();
  // A zero wait tests readiness without waiting.
  ASSERT_EQ(future.wait_for(0s), std::future_status::ready) << "the reply came after the updater was gone";
  EXPECT_FALSE(future.get());
}

class UpdaterDownload : public ::testing::Test {
 protected:
  // Makes a fresh passwordless key pair and a signed release of 400012 bytes, so the suite needs
  // minisign on the path.
  static void SetUpTestSuite() {
    dir_ = qc_test::scratch_dir("signed-updater");
    fs::remove(dir_ + "/key.pub");
    fs::remove(dir_ + "/key.sec");
    int status = 0;
    qc_test::run_capture({"minisign", "-G", "-W", "-p", dir_ + "/key.pub", "-s", dir_ + "/key.sec"}, &status);
    ASSERT_EQ(status, 0);
    std::ofstream(dir_ + "/release", std::ios::binary) << "new program\n" << std::string(400000, 'r');
    qc_test::run_capture({"minisign", "-S", "-s", dir_ + "/key.sec", "-m", dir_ + "/release", "-x",
                          dir_ + "/release.minisig", "-t", "0.5.0"},
                         &status);
    ASSERT_EQ(status, 0);
  }

  // Each test starts with an app folder holding only the old executable.
  void SetUp() override {
    fs::remove_all(dir_ + "/app");
    fs::create_directories(dir_ + "/app");
    std::ofstream(exe()) << "old program";
  }

  std::string exe() const { return dir_ + "/app/moravel_qc"; }
  // Names in the app folder; tests expect only the executable, so no staged file may be left
  // behind.
  std::vector<std::string> folder() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_ + "/app")) names.push_back(e.path().filename());
    return names;
  }

  // Finds the release on the server and installs it; the install's answer and how long it took.
  std::pair<qc_engine::Result<Json>, std::chrono::milliseconds> install(PacedServer& server,
                                                                        std::chrono::milliseconds stall_limit) {
    UpdaterSettings settings = settings_for(server);
    settings.stall_limit = stall_limit;
    SignedUpdater updater(settings);
    std::promise<qc_engine::Result<Json>> found;
    updater.check(Json::object(), [&](qc_engine::Result<Json> r) { found.set_value(std::move(r)); });
    auto offer = found.get_future().get();
    if (!offer || !offer->is_object()) return {qc_engine::fail("no offer"), 0ms};
    std::promise<qc_engine::Result<Json>> done;
    // Timing starts after the check, so took covers only the install; progress events are ignored.
    const auto start = std::chrono::steady_clock::now();
    updater.install(
        {{"rid", (*offer)["rid"]}}, [](uint64_t, Json) {},
        [&](qc_engine::Result<Json> r) { done.set_value(std::move(r)); });
    auto future = done.get_future();
    // A 20 s wait bounds a hung install, which is reported as a failure taking 20000 ms.
    if (future.wait_for(20s) != std::future_status::ready) return {qc_engine::fail("no answer"), 20000ms};
    const auto took = std::chrono::steady_clock::now() - start;
    return {future.get(), std::chrono::duration_cast<std::chrono::milliseconds>(took)};
  }

  // The key file's text becomes the pubkey, so updates are on, and loopback HTTP is allowed for
  // this server.
  UpdaterSettings settings_for(PacedServer& server) const {
    UpdaterSettings settings;
    settings.endpoint = server.feed();
    settings.pubkey = read_text(dir_ + "/key.pub");
    settings.current_version = "0.4.0";
    settings.executable = exe();
    settings.allow_loopback_http = true;
    return settings;
  }

  static inline std::string dir_;
};

TEST_F(UpdaterDownload, ATrickleFailsAfterTheStallLimitAndReplacesNothing) {
  // 1000 bytes, then one byte at a time: never quiet long enough for the connection's own timeout.
  PacedServer server(read_text(dir_ + "/release"), read_text(dir_ + "/release.minisig"), 1000, 1, 100ms);
  // Ten bytes a second never reach the default 16 KiB progress_bytes, so the 1500 ms window never
  // restarts. took is at least 1500 ms because the window opens during the install.
  const auto [answer, took] = install(server, 1500ms);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "The update download made no progress for 1500 ms.");
  EXPECT_GE(took, 1500ms);
  EXPECT_LT(took, 8000ms);
  EXPECT_EQ(read_text(exe()), "old program");
  EXPECT_EQ(folder(), std::vector<std::string>{"moravel_qc"});
}

TEST_F(UpdaterDownload, ASlowDownloadThatKeepsComingIsInstalled) {
  // 32 KiB every 150 ms: the whole takes longer than the stall limit, no stretch comes near it.
  PacedServer server(read_text(dir_ + "/release"), read_text(dir_ + "/release.minisig"), 0, 32 << 10, 150ms);
  // The release is 400012 bytes, so 13 chunks of 32768 come after 13 pauses, about 1950 ms, which
  // is longer than the 1500 ms limit. Yet each chunk passes 16 KiB and restarts the window.
  const auto [answer, took] = install(server, 1500ms);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_GT(took, 1500ms);
  EXPECT_EQ(read_text(exe()), read_text(dir_ + "/release"));
  EXPECT_EQ(folder(), std::vector<std::string>{"moravel_qc"});
}

TEST_F(UpdaterDownload, GoingAwayMidDownloadRepliesFirstAndReplacesNothing) {
  // 32 KiB every 150 ms: about two seconds for the whole.
  PacedServer server(read_text(dir_ + "/release"), read_text(dir_ + "/release.minisig"), 0, 32 << 10, 150ms);
  auto updater = std::make_unique<SignedUpdater>(settings_for(server));
  std::promise<qc_engine::Result<Json>> found;
  updater->check(Json::object(), [&](qc_engine::Result<Json> r) { found.set_value(std::move(r)); });
  auto offer = found.get_future().get();
  ASSERT_TRUE(offer && offer->is_object());
  std::promise<void> downloading;
  // exchange lets only the first Progress event set the promise, which may be set once.
  std::atomic<bool> told{false};
  std::promise<qc_engine::Result<Json>> answered;
  updater->install(
      {{"rid", (*offer)["rid"]}},
      [&](uint64_t, Json event) {
        if (event["event"] == "Progress" && !told.exchange(true)) downloading.set_value();
      },
      [&](qc_engine::Result<Json> r) { answered.set_value(std::move(r)); });
  ASSERT_EQ(downloading.get_future().wait_for(10s), std::future_status::ready);
  // Destroyed while the download is still being paced, so the install is cancelled mid-stream.
  updater.reset();
  auto future = answered.get_future();
  ASSERT_EQ(future.wait_for(0s), std::future_status::ready) << "the reply came after the updater was gone";
  EXPECT_FALSE(future.get());
  EXPECT_EQ(read_text(exe()), "old program");
  EXPECT_EQ(folder(), std::vector<std::string>{"moravel_qc"});
}

// The updater's replies as the bridge hands them to the page, against the page's golden files.
TEST_F(UpdaterDownload, RepliesMatchTheRepliesThePageIsCheckedAgainst) {
  // The whole release is sent at once with no pause.
  PacedServer server(read_text(dir_ + "/release"), read_text(dir_ + "/release.minisig"), SIZE_MAX, 1, 0ms);
  SignedUpdater updater(settings_for(server));
  const auto answer = [](const std::function<void(Updater::Reply)>& call) {
    std::promise<qc_engine::Result<Json>> promise;
    call([&](qc_engine::Result<Json> r) { promise.set_value(std::move(r)); });
    return promise.get_future().get();
  };
  const auto found = answer([&](Updater::Reply r) { updater.check(Json::object(), std::move(r)); });
  ASSERT_TRUE(found) << found.error();
  const Json rid = {{"rid", (*found)["rid"]}};
  const auto installed = answer([&](Updater::Reply r) {
    updater.install(
        rid, [](uint64_t, Json) {}, std::move(r));
  });
  ASSERT_TRUE(installed) << installed.error();
  const auto closed = updater.close(rid);
  ASSERT_TRUE(closed) << closed.error();
  // Each reply is dumped with two-space indent and a final newline and compared with the page's
  // files; the rid is 1, since this updater is fresh.
  test::match_reply_file("updaterCheck", found->dump(2) + "\n");
  test::match_reply_file("updaterInstall", installed->dump(2) + "\n");
  test::match_reply_file("resourceClose", closed->dump(2) + "\n");
}

}  // namespace
}  // namespace moravel_qc
