/*
 * Checks a release feed and installs a newer release. Each request runs as a job on a pool of
 * three worker threads, which replies through the caller's callback. A job takes a cancellable
 * from begin_request, which the destructor can cancel, and fetches through open_get, which follows
 * redirects itself and checks every address. A check reads under a Deadline and an install under a
 * StallWatch. A check that finds a newer release stores it in found_ under a fresh rid; install
 * must name that rid and close forgets it, so the order is check, then install, then close.
 * next_rid_, found_, running_ and stopping_ are shared between threads and guarded by mutex_.
 */
#include "shell/signed_updater.hpp"

#include <libsoup/soup.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <thread>
#include <vector>

#include "shell/gobject_ptr.hpp"
#include "update/minisign.hpp"
#include "update/semantic_version.hpp"
#include "update/staged_install.hpp"

namespace moravel_qc {
namespace {

using qc_engine::fail;
using qc_engine::Json;

// The loop runs hops 0 through 5: the first request plus five redirects. A sixth redirect ends in
// the too-often failure.
constexpr int kMaxRedirects = 5;
// Used when check's message has no integer timeoutMs.
constexpr int64_t kDefaultTimeoutMs = 15000;
// Passed to soup_session_set_timeout, so it is in seconds, not milliseconds.
constexpr int64_t kDownloadStallSeconds = 60;
// The page runs one check or one install at a time; a reload may start another while the last
// one is still waiting for its deadline.
constexpr size_t kRequestThreads = 3;

// Takes ownership of error and frees it; a null error gives "unknown error".
std::string error_text(GError* error) {
  std::string text = error ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

// Cancels a request that runs past its deadline.
class Deadline {
 public:
  // A zero or negative ms starts no watcher, so the request has no deadline. Otherwise the watcher
  // waits for done_ and cancels the cancellable only if ms passes first.
  Deadline(GCancellable* cancellable, int64_t ms) : cancellable_(cancellable) {
    if (ms <= 0) return;
    watcher_ = std::thread([this, ms] {
      std::unique_lock lock(mutex_);
      // wait_for with a predicate returns false only when the time ran out with done_ still false.
      if (!cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return done_; })) {
        expired_ = true;
        g_cancellable_cancel(cancellable_);
      }
    });
  }
  // done_ is set under the lock so the watcher's predicate sees it. Joining means the watcher can
  // no longer cancel once the Deadline is gone, so the Deadline must be destroyed before the
  // cancellable is released.
  ~Deadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    if (watcher_.joinable()) watcher_.join();
  }
  // Lets the caller tell a cancel by the deadline from any other failure.
  bool expired() {
    std::lock_guard lock(mutex_);
    return expired_;
  }

 private:
  GCancellable* cancellable_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  bool expired_ = false;
  std::thread watcher_;
};

// Cancels a download that makes no real progress: fewer than `enough` bytes in a whole `limit`.
class StallWatch {
 public:
  // The first window opens at construction. The watcher waits until the current window's end;
  // received moves window_start_ forward, which changes window_start_ + limit_ and wakes the wait
  // to begin a new window. If a window ends without moving, the watcher marks a stall, cancels and
  // stops.
  StallWatch(GCancellable* cancellable, std::chrono::milliseconds limit, uint64_t enough)
      : cancellable_(cancellable), limit_(limit), enough_(enough), window_start_(Clock::now()) {
    watcher_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      while (!done_) {
        const auto deadline = window_start_ + limit_;
        // The predicate is true on shutdown or when the window has moved; either way the loop goes
        // round, ending on done_ or waiting for the new deadline.
        if (cv_.wait_until(lock, deadline, [&] { return done_ || window_start_ + limit_ != deadline; })) continue;
        stalled_ = true;
        g_cancellable_cancel(cancellable_);
        return;
      }
    });
  }
  // Joins without a joinable check, since the constructor always starts the watcher.
  ~StallWatch() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    watcher_.join();
  }
  // Counts bytes since the window opened, and restarts the window only when they reach enough_.
  // For example, with enough_ at 16384 and one byte per 100 ms, a 1500 ms window gathers 15 bytes,
  // so it never restarts and the watcher cancels.
  void received(uint64_t bytes) {
    std::lock_guard lock(mutex_);
    pending_ += bytes;
    if (pending_ < enough_) return;
    pending_ = 0;
    window_start_ = Clock::now();
    cv_.notify_all();
  }
  bool stalled() {
    std::lock_guard lock(mutex_);
    return stalled_;
  }

 private:
  using Clock = std::chrono::steady_clock;
  GCancellable* cancellable_;
  const std::chrono::milliseconds limit_;
  const uint64_t enough_;
  std::mutex mutex_;
  std::condition_variable cv_;
  Clock::time_point window_start_;
  uint64_t pending_ = 0;
  bool done_ = false;
  bool stalled_ = false;
  std::thread watcher_;
};

// Keeps the session and message alive with the body stream read from them. Members are destroyed
// in reverse order, so body goes first and session last.
struct Response {
  GObjectPtr<SoupSession> session{soup_session_new()};
  GObjectPtr<SoupMessage> message;
  GObjectPtr<GInputStream> body;
};

// GET with redirects followed by hand, so every hop is held to the allowed addresses.
qc_engine::Result<std::unique_ptr<Response>> open_get(const std::string& first_url, bool allow_loopback,
                                                      GCancellable* cancellable) {
  // Each call makes its own session, so requests share no connection state.
  auto response = std::make_unique<Response>();
  soup_session_set_timeout(response->session.get(), kDownloadStallSeconds);
  std::string url = first_url;
  // hop counts requests made; every target, the first and each redirect, passes address_allowed
  // before it is sent.
  for (int hop = 0; hop <= kMaxRedirects; ++hop) {
    if (!update::address_allowed(url, allow_loopback)) return fail("The update address is not allowed: " + url);
    // Releases the previous hop's stream before its message is replaced.
    response->body.reset();
    response->message.reset(soup_message_new("GET", url.c_str()));
    if (!response->message) return fail("The update address is not valid: " + url);
    // Without this flag libsoup would follow redirects itself, past the address check above.
    soup_message_add_flags(response->message.get(), SOUP_MESSAGE_NO_REDIRECT);
    GError* error = nullptr;
    response->body.reset(soup_session_send(response->session.get(), response->message.get(), cancellable, &error));
    if (!response->body) return fail(error_text(error));
    guint status = soup_message_get_status(response->message.get());
    if (SOUP_STATUS_IS_REDIRECTION(status)) {
      const char* location =
          soup_message_headers_get_one(soup_message_get_response_headers(response->message.get()), "Location");
      if (!location) return fail("The update server redirected without a location.");
      // A relative Location is resolved against the current hop's address.
      GHeld<GUri, g_uri_unref> next(g_uri_parse_relative(soup_message_get_uri(response->message.get()), location,
                                                         GUriFlags(SOUP_HTTP_URI_FLAGS), nullptr));
      if (!next) return fail("The update server redirected to an invalid address.");
      url = GText(g_uri_to_string(next.get())).get();
      continue;
    }
    // Any status other than 200, including other 2xx codes, is a failure.
    if (status != SOUP_STATUS_OK)
      return fail("The update server answered " + std::to_string(status) + " for " + url + ".");
    return response;
  }
  return fail("The update server redirected too often.");
}

// The reply, with its failures in the debug log.
Updater::Reply logged(const char* request, Updater::Reply reply) {
  // request is held as a pointer and must outlive the reply; callers pass string literals.
  return [request, reply = std::move(reply)](qc_engine::Result<Json> result) {
    if (!result) g_debug("update %s failed: %s", request, result.error().c_str());
    reply(std::move(result));
  };
}

}  // namespace

SignedUpdater::SignedUpdater(UpdaterSettings settings) : settings_(std::move(settings)), requests_(kRequestThreads) {}

// The body only cancels; stopping_ makes any request begun afterwards start cancelled. requests_
// is destroyed after this body, as the last member.
SignedUpdater::~SignedUpdater() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
  for (GCancellable* cancellable : running_) g_cancellable_cancel(cancellable);
}

// Inserting and testing stopping_ under the lock the destructor takes means each request is
// cancelled by one or the other, never missed.
GObjectPtr<GCancellable> SignedUpdater::begin_request() {
  auto cancellable = take_object(g_cancellable_new());
  std::lock_guard lock(mutex_);
  running_.insert(cancellable.get());
  if (stopping_) g_cancellable_cancel(cancellable.get());
  return cancellable;
}

// The raw pointer is erased under the lock before the parameter drops its reference, so the
// destructor never cancels a freed cancellable.
void SignedUpdater::end_request(GObjectPtr<GCancellable> cancellable) {
  std::lock_guard lock(mutex_);
  running_.erase(cancellable.get());
}

// An empty or all-whitespace key disables updates; any other character enables them.
bool SignedUpdater::enabled() const { return settings_.pubkey.find_first_not_of(" \t\r\n") != std::string::npos; }

void SignedUpdater::check(const Json& message, Reply reply) {
  // Wrapped first so even the disabled failure reaches the debug log.
  reply = logged("check", std::move(reply));
  // A build without a key never touches the network.
  if (!enabled()) return reply(fail(std::string(kUnsignedUpdatesText)));
  int64_t timeout_ms = kDefaultTimeoutMs;
  // A timeoutMs that is not an integer is ignored. An integer is clamped, so 0 becomes 1 and
  // 120000 becomes 60000.
  if (auto it = message.find("timeoutMs"); it != message.end() && it->is_number_integer())
    timeout_ms = std::clamp<int64_t>(it->get<int64_t>(), 1, 60000);
  // Runs on a pool thread, and reply is called from there, not from the caller's thread.
  requests_.post([this, timeout_ms, reply = std::move(reply)] {
    auto held = begin_request();
    GCancellable* cancellable = held.get();
    // Leaving the lambda destroys the Deadline and joins its watcher, before end_request and the
    // reply.
    qc_engine::Result<Json> result = [&]() -> qc_engine::Result<Json> {
      Deadline deadline(cancellable, timeout_ms);
      auto response = open_get(settings_.endpoint, settings_.allow_loopback_http, cancellable);
      if (!response) return deadline.expired() ? fail("The update check timed out.") : response.failure();
      std::string body;
      char buffer[16384];
      for (;;) {
        GError* error = nullptr;
        gssize n = g_input_stream_read((*response)->body.get(), buffer, sizeof buffer, cancellable, &error);
        if (n < 0) return deadline.expired() ? fail("The update check timed out.") : fail(error_text(error));
        if (n == 0) break;
        // Checked before appending, so body never grows past kMaxFeedBytes.
        if (body.size() + size_t(n) > update::kMaxFeedBytes) return fail("The release feed is larger than 1 MiB.");
        body.append(buffer, size_t(n));
      }
      auto release = update::parse_release_feed(body);
      if (!release) return release.failure();
      // An older or equal release uses no rid and stores nothing.
      if (!update::is_newer(release->version, settings_.current_version)) return Json(nullptr);
      // Rids start at 1 and only rise. Each newer result stores its release until close, so
      // repeated checks add entries.
      std::lock_guard lock(mutex_);
      uint64_t rid = next_rid_++;
      Json found = Json::object();
      found["rid"] = rid;
      found["version"] = release->version;
      found["currentVersion"] = settings_.current_version;
      found["date"] = release->pub_date;
      found["body"] = release->notes;
      found_[rid] = std::move(*release);
      return found;
    }();
    end_request(std::move(held));
    reply(std::move(result));
  });
}

void SignedUpdater::install(const Json& message, Push push, Reply reply) {
  reply = logged("install", std::move(reply));
  if (!enabled()) return reply(fail(std::string(kUnsignedUpdatesText)));
  auto rid_field = message.find("rid");
  // A missing, negative or non-integer rid is refused here.
  if (rid_field == message.end() || !rid_field->is_number_unsigned()) return reply(fail("No update was named."));
  uint64_t rid = rid_field->get<uint64_t>();
  update::Release release;
  {
    std::lock_guard lock(mutex_);
    auto it = found_.find(rid);
    if (it == found_.end()) return reply(fail("That update is no longer available."));
    release = it->second;
  }
  requests_.post([this, rid, release, push = std::move(push), reply = std::move(reply)] {
    auto held = begin_request();
    GCancellable* cancellable = held.get();
    qc_engine::Result<Json> result = [&]() -> qc_engine::Result<Json> {
      // Key, signature and staging come before any network request, so a bad key or signature
      // fails without downloading.
      auto key = update::parse_public_key(settings_.pubkey);
      if (!key) return key.failure();
      auto signature = update::parse_signature(release.signature);
      if (!signature) return signature.failure();
      auto staged = update::StagedInstall::begin(settings_.executable, *key, *signature);
      if (!staged) return staged.failure();
      // Started before open_get, so connecting counts toward the first window.
      StallWatch watch(cancellable, settings_.stall_limit, settings_.progress_bytes);
      // With a 1500 ms limit the text ends "1500 ms."; with 30000 ms it ends "30 s.".
      const auto stalled = [&] {
        const auto ms = settings_.stall_limit.count();
        return fail("The update download made no progress for " +
                    (ms % 1000 ? std::to_string(ms) + " ms." : std::to_string(ms / 1000) + " s."));
      };
      auto response = open_get(release.url, settings_.allow_loopback_http, cancellable);
      if (!response) return watch.stalled() ? stalled() : response.failure();
      goffset length =
          soup_message_headers_get_content_length(soup_message_get_response_headers((*response)->message.get()));
      Json started = {{"event", "Started"}, {"data", Json::object()}};
      // When the length is not positive, contentLength is left out.
      if (length > 0) started["data"]["contentLength"] = uint64_t(length);
      push(rid, started);
      std::vector<uint8_t> buffer(1 << 16);
      for (;;) {
        GError* error = nullptr;
        gssize n = g_input_stream_read((*response)->body.get(), buffer.data(), buffer.size(), cancellable, &error);
        if (n < 0) {
          // A stall shows up as the read's cancel error, which is replaced by the stall text.
          if (watch.stalled()) {
            g_clear_error(&error);
            return stalled();
          }
          return fail("Downloading the update: " + error_text(error));
        }
        if (n == 0) break;
        // Bytes count as progress before they are written.
        watch.received(uint64_t(n));
        if (auto written = staged->write(buffer.data(), size_t(n)); !written) return written.failure();
        push(rid, Json{{"event", "Progress"}, {"data", {{"chunkLength", uint64_t(n)}}}});
      }
      // Reached only when the stream ends without error; every early return leaves commit
      // uncalled.
      if (auto committed = staged->commit(); !committed) return committed.failure();
      push(rid, Json{{"event", "Finished"}});
      return Json(nullptr);
    }();
    end_request(std::move(held));
    reply(std::move(result));
  });
}

// A missing or invalid rid, or one not stored, still answers null, so a second close answers the
// same as the first.
qc_engine::Result<Json> SignedUpdater::close(const Json& message) {
  auto rid = message.find("rid");
  if (rid != message.end() && rid->is_number_unsigned()) {
    std::lock_guard lock(mutex_);
    found_.erase(rid->get<uint64_t>());
  }
  return Json(nullptr);
}

}  // namespace moravel_qc
