/*
 * Runs the media HTTP server on its own thread with its own GLib main context. start makes the
 * random token, launches Impl::run and blocks until the listen result comes back through a
 * promise. On that thread, libsoup signals drive each request. on_request_started records a
 * RequestWatch and on_headers filters by host and header size. answer either sends just the head
 * or pauses the message and queues it for a reply slot, and end forgets the request. The
 * destructor posts on_stop to that context, which shuts the connections and lets the loop quit,
 * and then joins the thread.
 */
#include "shell/loopback_media_server.hpp"

#include <libsoup/soup.h>
#include <openssl/rand.h>

#include <array>
#include <future>
#include <thread>
#include <vector>

#include "commands/worker_pool.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/movie_server/connection_acceptor.hpp"
#include "shell/movie_server/idle_sweep.hpp"
#include "shell/movie_server/reply_head.hpp"
#include "shell/movie_server/reply_pump.hpp"
#include "shell/movie_server/reply_slot_keeper.hpp"
#include "shell/movie_server/watched_requests.hpp"

namespace moravel_qc {

namespace {

// How long the last connections may take to close when the server stops.
constexpr std::chrono::milliseconds kStopGrace{2000};

}  // namespace

// The server's thread and each request from its start to its end; the parts it hands a request
// to live under movie_server/.
struct LoopbackMediaServer::Impl {
  // Members are built in declaration order, not in this list's order. So context comes before
  // loop, reads before pump, and requests and idle before the pump, slots and sweep that are given
  // them.
  Impl(SharedSession& shared_session, const LoopbackLimits& limits_in, std::string token_in)
      : shared(shared_session),
        limits(limits_in),
        token(std::move(token_in)),
        context(g_main_context_new()),
        loop(g_main_loop_new(context.get(), FALSE)),
        reads(std::make_unique<WorkerPool>(limits.read_threads)),
        pump(requests, *reads, context.get()),
        slots(requests, pump, limits.max_replies),
        sweep(requests, idle, slots, limits, [this](SoupServerMessage* msg) { end(msg); }) {}

  SharedSession& shared;
  const LoopbackLimits limits;
  const std::string token;
  uint16_t port = 0;
  bool serving = false;  // set by start() once the thread has begun listening

  GHeld<GMainContext, g_main_context_unref> context;
  GHeld<GMainLoop, g_main_loop_unref> loop;
  std::thread thread;
  std::unique_ptr<WorkerPool> reads;

  // Touched on the server's thread only.
  WatchedRequests requests;
  IdleConnections idle;
  ReplyPump pump;
  ReplySlotKeeper slots;
  IdleSweep sweep;
  GObjectPtr<SoupServer> server;
  std::unique_ptr<ConnectionAcceptor> acceptor;

  // Runs on the server's thread. Making the context its thread default before creating the server
  // attaches libsoup's sources here rather than to the GTK main context. The promise is set
  // exactly once: with the listen failure, or with success after the sweep starts and just before
  // the loop runs.
  void run(std::promise<qc_engine::Status>& started) {
    g_main_context_push_thread_default(context.get());
    server = take_object(soup_server_new(nullptr, nullptr));
    g_signal_connect(server.get(), "request-started", G_CALLBACK(on_request_started), this);
    g_signal_connect(server.get(), "request-finished", G_CALLBACK(on_request_ended), this);
    g_signal_connect(server.get(), "request-aborted", G_CALLBACK(on_request_ended), this);
    soup_server_add_early_handler(server.get(), nullptr, on_headers, this, nullptr);
    soup_server_add_handler(server.get(), nullptr, on_request, this, nullptr);

    acceptor = std::make_unique<ConnectionAcceptor>(server.get(), requests);
    const auto listening = acceptor->listen();
    if (!listening.ok()) {
      started.set_value(listening.failure());
    } else {
      port = listening.value();
      sweep.start(context.get());
      started.set_value(qc_engine::success());
      g_main_loop_run(loop.get());
    }

    // Reached after the loop quits or when listening failed. stopping is set first so that end
    // hands no sockets back to the idle list.
    sweep.stop();
    requests.stopping = true;
    while (!requests.watches.empty()) end(requests.watches.begin()->first);
    idle.clear();
    acceptor.reset();
    server.reset();
    g_main_context_pop_thread_default(context.get());
  }

  static void on_request_started(SoupServer*, SoupServerMessage* msg, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    RequestWatch watch;
    watch.message = ref_object(msg);
    if (AcceptedConnection* connection = accepted_connection(msg)) {
      watch.socket = ref_object(connection->socket.get());
      watch.activity = connection->activity;
      watch.activity->request_open = true;
    }
    // A connection that is serving a request is not idle, so it leaves the idle list until end
    // puts it back.
    if (watch.socket) impl->idle.forget(watch.socket.get());
    watch.last_activity = ServerClock::now();
    impl->requests.watches.emplace(msg, std::move(watch));
    // These signals refresh last_activity, so a request that keeps reading or writing stays
    // counted as active.
    for (const char* signal : {"got-headers", "wrote-informational", "wrote-headers"})
      g_signal_connect(msg, signal, G_CALLBACK(on_activity), self);
    g_signal_connect(msg, "got-chunk", G_CALLBACK(on_chunk_read), self);
    g_signal_connect(msg, "wrote-body-data", G_CALLBACK(on_body_written), self);
    g_signal_connect(msg, "wrote-chunk", G_CALLBACK(on_chunk_written), self);
  }

  static void on_activity(SoupServerMessage* msg, gpointer self) {
    if (RequestWatch* watch = static_cast<Impl*>(self)->requests.find(msg)) watch->last_activity = ServerClock::now();
  }
  static void on_chunk_read(SoupServerMessage* msg, GBytes*, gpointer self) { on_activity(msg, self); }
  static void on_body_written(SoupServerMessage* msg, guint, gpointer self) { on_activity(msg, self); }
  // A written chunk is reported to the pump instead of refreshing last_activity.
  static void on_chunk_written(SoupServerMessage* msg, gpointer self) {
    static_cast<Impl*>(self)->pump.chunk_written(msg);
  }

  static void on_request_ended(SoupServer*, SoupServerMessage* msg, gpointer self) {
    static_cast<Impl*>(self)->end(msg);
  }

  // Forgets a request; its connection waits for the next one, and its reply slot, if it held
  // one, goes to the next waiter.
  void end(SoupServerMessage* msg) {
    auto it = requests.watches.find(msg);
    if (it == requests.watches.end()) return;
    // The watch is moved out before the erase so that its socket and message references stay held
    // through the steps below.
    RequestWatch watch = std::move(it->second);
    requests.watches.erase(it);
    // Disconnects every handler connected with this as data, so no activity or chunk callback
    // reaches a forgotten request.
    g_signal_handlers_disconnect_by_data(msg, this);
    if (watch.activity) watch.activity->request_open = false;
    if (watch.socket && !requests.stopping && !g_socket_is_closed(watch.socket.get()))
      idle.keep(std::move(watch.socket));
    slots.release(msg, watch);
    // During a stop, the last request to end quits the loop without waiting for the grace timer.
    if (requests.stopping && requests.watches.empty()) g_main_loop_quit(loop.get());
  }

  // Before the body: requests for another host, or with oversized headers, get no reply at all.
  static void on_headers(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
    std::optional<std::string> host;
    if (const char* fields = soup_message_headers_get_list(headers, "Host")) host = fields;
    GUri* uri = soup_server_message_get_uri(msg);
    const char* uri_host = uri ? g_uri_get_host(uri) : nullptr;
    // A missing Host header passes as nullopt, and a missing URI host passes as an empty string
    // with port -1.
    if (!host_allowed(host, uri_host ? uri_host : "", uri ? g_uri_get_port(uri) : -1, impl->port) ||
        header_bytes(request_headers(msg)) > kMaxRequestHeaderBytes) {
      impl->drop_connection(msg);
      return;
    }
    // Nothing here reads a request body: let libsoup discard it instead of keeping it.
    soup_message_body_set_accumulate(soup_server_message_get_request_body(msg), FALSE);
    AcceptedConnection* connection = accepted_connection(msg);
    if (RequestWatch* watch = impl->requests.find(msg); watch && connection)
      watch->target = connection->targets->take();
  }

  void drop_connection(SoupServerMessage* msg) {
    const auto held = ref_object(msg);  // stealing may free it
    // Taking the connection away from libsoup and closing it leaves the client with a closed
    // socket and no reply.
    if (const auto stream = take_object(soup_server_message_steal_connection(msg)))
      g_io_stream_close(stream.get(), nullptr, nullptr);
    end(msg);
  }

  static void on_request(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self) {
    static_cast<Impl*>(self)->answer(msg);
  }

  void answer(SoupServerMessage* msg) {
    RequestWatch* watch = requests.find(msg);
    std::optional<MediaRequest> request;
    if (watch && watch->target) {
      const std::string_view target = *watch->target;
      // The target is split at its first '?': "/T/main?a=1" gives the path "/T/main" and the query
      // "a=1". With no '?', the query is nullopt.
      const size_t mark = target.find('?');
      request =
          loopback_media_request(soup_server_message_get_method(msg), target.substr(0, mark),
                                 mark == std::string_view::npos ? std::nullopt : std::optional(target.substr(mark + 1)),
                                 request_headers(msg), token);
    }
    // Without a watch or a target, no media request is built and the default MediaResponse is
    // used.
    MediaResponse response =
        request ? answer_media_request(shared, *request, ReplyShape::StreamOpenEnded) : MediaResponse{};
    if (!watch) {
      // Every request is watched from its start; without a watch its body could not be sent.
      MediaResponse failed;
      failed.status = 500;
      log_error_reply(msg, failed.status, "the request was not watched");
      send_head(msg, failed);
      return;
    }
    if (response.status >= 400) log_error_reply(msg, response.status, nullptr);
    // A reply with no file, or with zero bytes to send, is completed by its head alone.
    if (!response.file || response.count == 0) {
      send_head(msg, response);
      return;
    }
    // A reply with a body stays paused while it waits in the slot keeper's queue, with its planned
    // response kept on the watch.
    soup_server_message_pause(msg);
    watch->paused = true;
    watch->planned = std::move(response);
    slots.queue(msg);
  }

  static gboolean on_stop(gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    // Runs on the server's thread, posted there by the destructor.
    impl->requests.stopping = true;
    // Unpausing may end a request at once, so walk a copy of the list.
    std::vector<SoupServerMessage*> open;
    for (const auto& entry : impl->requests.watches) open.push_back(entry.first);
    for (auto* msg : open) {
      RequestWatch* watch = impl->requests.find(msg);
      if (!watch) continue;
      if (watch->socket) g_socket_shutdown(watch->socket.get(), TRUE, TRUE, nullptr);
      if (watch->paused) {
        // Let libsoup see the shut socket and end the request.
        watch->paused = watch->reading = false;
        watch->planned.reset();
        if (!watch->head_sent) soup_server_message_set_status(msg, 500, nullptr);
        soup_server_message_unpause(msg);
      }
    }
    // Next come the idle connections, the acceptor and the server's listeners. None can start a
    // new request while the open ones drain.
    impl->idle.shut_all();
    impl->acceptor->stop();
    soup_server_disconnect(impl->server.get());
    if (impl->requests.watches.empty()) {
      g_main_loop_quit(impl->loop.get());
    } else {
      // With requests still open, the loop gets at most kStopGrace (2000 ms) before it quits
      // anyway. The local reference is dropped at scope end, and the attached context keeps its
      // own.
      const GHeld<GSource, g_source_unref> grace(g_timeout_source_new(static_cast<guint>(kStopGrace.count())));
      g_source_set_callback(
          grace.get(),
          [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          impl->loop.get(), nullptr);
      g_source_attach(grace.get(), impl->context.get());
    }
    return G_SOURCE_REMOVE;
  }
};

qc_engine::Result<std::unique_ptr<LoopbackMediaServer>> LoopbackMediaServer::start(SharedSession& shared) {
  return start(shared, LoopbackLimits{});
}

qc_engine::Result<std::unique_ptr<LoopbackMediaServer>> LoopbackMediaServer::start(SharedSession& shared,
                                                                                   const LoopbackLimits& limits) {
  // The token comes from kTokenBytes random bytes. If they cannot be had, no thread is started.
  std::array<uint8_t, kTokenBytes> secret{};
  if (RAND_bytes(secret.data(), static_cast<int>(secret.size())) != 1)
    return qc_engine::fail("Could not start the media server: no random token");
  auto impl = std::make_unique<Impl>(shared, limits, token_text(secret));

  std::promise<qc_engine::Status> started;
  auto ready = started.get_future();
  // started is captured by reference. ready.get() below blocks until run has set it, so run always
  // writes it while start is still waiting.
  impl->thread = std::thread([raw = impl.get(), &started] { raw->run(started); });
  qc_engine::Status status = ready.get();
  impl->serving = status.ok();
  // The server object is made even when listening failed, so its destructor joins the thread,
  // which has already done its cleanup. serving is false in that case, so no stop is posted.
  auto server = std::unique_ptr<LoopbackMediaServer>(new LoopbackMediaServer(std::move(impl)));
  if (!status.ok()) return qc_engine::fail(status.error());
  return server;
}

LoopbackMediaServer::LoopbackMediaServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

LoopbackMediaServer::~LoopbackMediaServer() {
  // on_stop runs on the server's context. join then waits for run to finish its cleanup after the
  // loop quits.
  if (impl_->serving) g_main_context_invoke(impl_->context.get(), Impl::on_stop, impl_.get());
  if (impl_->thread.joinable()) impl_->thread.join();
  // Reads still queued run now; what they deliver is dropped with the context.
  impl_->reads.reset();
}

std::string LoopbackMediaServer::origin() const { return loopback_origin(impl_->port); }

std::string LoopbackMediaServer::url_for(std::string_view key) const {
  return origin() + "/" + impl_->token + "/" + std::string(key);
}

}  // namespace moravel_qc
