#include "shell/loopback_media_server.hpp"

#include <libsoup/soup.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/rand.h>

#include <array>
#include <future>
#include <thread>
#include <unordered_map>

#include "commands/worker_pool.hpp"
#include "shell/recorded_connection.hpp"

namespace moravel_qc {

namespace {

using Clock = std::chrono::steady_clock;

// How long the last connections may take to close when the server stops.
constexpr std::chrono::milliseconds kStopGrace{2000};

HeaderList request_headers(SoupServerMessage* msg) {
  HeaderList headers;
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, soup_server_message_get_request_headers(msg));
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value)) headers.emplace_back(name, value);
  return headers;
}

}  // namespace

struct LoopbackMediaServer::Impl {
  // One request on one connection, from the moment libsoup starts reading it until it ends.
  // Holds a reference on the message and its socket.
  struct Watch {
    GSocket* socket = nullptr;
    Clock::time_point last_activity;
    bool shut = false;     // the idle time-out has shut the socket down
    bool paused = false;   // nothing to send until the server has read more: its wait, not the client's
    bool reading = false;  // a read for it runs on the pool
    bool holds_slot = false;
    bool yielded = false;                  // gave its slot away while its client took nothing
    std::optional<std::string> target;     // the request target as the client sent it
    std::optional<MediaResponse> planned;  // while it waits for a slot
    // The reply being sent: its plan, the bytes read so far, and the chunks handed to libsoup
    // and not yet written.
    std::shared_ptr<const MediaResponse> reply;
    uint64_t read_done = 0;
    int queued_chunks = 0;
    bool head_sent = false;
    std::shared_ptr<ConnectionActivity> activity;  // its connection's, told when the request ends
  };

  // What the server keeps of an accepted connection, on its remote address: libsoup knows the
  // connection only as a stream, and hands the address back with each request.
  struct Connection {
    GSocket* socket;  // referenced
    std::shared_ptr<RequestTargetReader> targets;
    std::shared_ptr<ConnectionActivity> activity;
  };
  static constexpr const char* kConnectionKey = "moravel-qc-connection";

  static Connection* connection_of(SoupServerMessage* msg) {
    GSocketAddress* remote = soup_server_message_get_remote_address(msg);
    return remote ? static_cast<Connection*>(g_object_get_data(G_OBJECT(remote), kConnectionKey)) : nullptr;
  }

  // A finished read on its way back to the server's thread.
  struct Delivery {
    Impl* impl;
    SoupServerMessage* msg;  // referenced
    qc_engine::Result<MediaBytes> chunk;
  };

  // A streamed reply reads its next chunk while libsoup writes the one before.
  static constexpr int kQueuedChunks = 2;

  Impl(SharedSession& shared_session, const LoopbackLimits& limits_in)
      : shared(shared_session), limits(limits_in), slots(limits_in.max_replies) {}

  SharedSession& shared;
  LoopbackLimits limits;
  std::string token;
  uint16_t port = 0;
  bool serving = false;  // set by start() once the thread has begun listening

  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;
  std::unique_ptr<WorkerPool> reads;

  // Touched on the server's thread only.
  SoupServer* server = nullptr;
  GSocketService* listener = nullptr;
  GSource* sweep = nullptr;
  std::unordered_map<SoupServerMessage*, Watch> watches;
  // Kept-alive connections between two requests (libsoup starts the next request only when its
  // first bytes arrive), with the time the last one ended. Each holds a reference.
  std::unordered_map<GSocket*, Clock::time_point> idle_sockets;
  ReplySlots<SoupServerMessage*> slots;
  size_t yielded_replies = 0;
  bool stopping = false;

  // ---- the server's thread ----

  void run(std::promise<qc_engine::Status>& started) {
    g_main_context_push_thread_default(context);
    server = soup_server_new(nullptr, nullptr);
    g_signal_connect(server, "request-started", G_CALLBACK(on_request_started), this);
    g_signal_connect(server, "request-finished", G_CALLBACK(on_request_ended), this);
    g_signal_connect(server, "request-aborted", G_CALLBACK(on_request_ended), this);
    soup_server_add_early_handler(server, nullptr, on_headers, this, nullptr);
    soup_server_add_handler(server, nullptr, on_request, this, nullptr);

    // Connections are accepted here rather than by libsoup, which normalises the request path
    // before a handler sees it: the key must be read from the target as it was sent.
    listener = g_socket_service_new();
    g_signal_connect(listener, "incoming", G_CALLBACK(on_incoming), this);
    GError* error = nullptr;
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* any_port = g_inet_socket_address_new(loopback, 0);
    GSocketAddress* bound = nullptr;
    const bool listening = g_socket_listener_add_address(G_SOCKET_LISTENER(listener), any_port, G_SOCKET_TYPE_STREAM,
                                                         G_SOCKET_PROTOCOL_TCP, nullptr, &bound, &error);
    g_object_unref(any_port);
    g_object_unref(loopback);
    if (!listening) {
      started.set_value(qc_engine::fail(std::string("Could not start the media server: ") + error->message));
      g_error_free(error);
    } else {
      port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
      g_object_unref(bound);
      g_socket_service_start(listener);
      keep_connections_alive();
      const auto period =
          std::max(std::min(limits.idle_timeout / 4, limits.stalled_reply_yield / 2), std::chrono::milliseconds(20));
      sweep = g_timeout_source_new(static_cast<guint>(period.count()));
      g_source_set_callback(sweep, on_sweep, this, nullptr);
      g_source_attach(sweep, context);
      started.set_value(qc_engine::success());
      g_main_loop_run(loop);
    }

    if (sweep) {
      g_source_destroy(sweep);
      g_source_unref(sweep);
    }
    stopping = true;
    while (!watches.empty()) end(watches.begin()->first);
    for (auto& [socket, since] : idle_sockets) g_object_unref(socket);
    idle_sockets.clear();
    g_socket_service_stop(listener);
    g_socket_listener_close(G_SOCKET_LISTENER(listener));
    g_object_unref(listener);
    listener = nullptr;
    g_object_unref(server);
    server = nullptr;
    g_main_context_pop_thread_default(context);
  }

  // libsoup keeps a connection open between requests only while it has a listener of its own.
  // It gets one whose socket is closed at once, so nothing can reach the server but through ours.
  void keep_connections_alive() {
    if (!soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr)) return;
    GSList* sockets = soup_server_get_listeners(server);
    for (GSList* it = sockets; it; it = it->next) g_socket_close(static_cast<GSocket*>(it->data), nullptr);
    g_slist_free(sockets);
  }

  static gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    if (impl->stopping) return FALSE;
    GSocket* socket = g_socket_connection_get_socket(connection);
    g_socket_set_option(socket, IPPROTO_TCP, TCP_NODELAY, TRUE, nullptr);
    auto targets = std::make_shared<RequestTargetReader>(kMaxRequestHeaderBytes);
    auto activity = std::make_shared<ConnectionActivity>();
    GSocketAddress* local = g_socket_connection_get_local_address(connection, nullptr);
    GSocketAddress* remote = g_socket_connection_get_remote_address(connection, nullptr);
    if (!local || !remote) {
      if (local) g_object_unref(local);
      if (remote) g_object_unref(remote);
      return FALSE;
    }
    g_object_set_data_full(G_OBJECT(remote), kConnectionKey,
                           new Connection{static_cast<GSocket*>(g_object_ref(socket)), targets, activity},
                           [](gpointer data) {
                             auto* connection = static_cast<Connection*>(data);
                             g_object_unref(connection->socket);
                             delete connection;
                           });
    GIOStream* stream = recorded_connection_new(connection, targets, activity);
    if (!soup_server_accept_iostream(impl->server, stream, local, remote, nullptr))
      g_io_stream_close(stream, nullptr, nullptr);
    g_object_unref(stream);
    g_object_unref(local);
    g_object_unref(remote);
    return FALSE;
  }

  static void on_request_started(SoupServer*, SoupServerMessage* msg, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    Watch watch;
    Connection* connection = connection_of(msg);
    watch.socket = connection ? connection->socket : nullptr;
    if (connection) {
      watch.activity = connection->activity;
      watch.activity->request_open = true;
    }
    if (watch.socket) {
      g_object_ref(watch.socket);
      impl->forget_idle(watch.socket);
    }
    watch.last_activity = Clock::now();
    impl->watches.emplace(static_cast<SoupServerMessage*>(g_object_ref(msg)), watch);
    for (const char* signal : {"got-headers", "wrote-informational", "wrote-headers"})
      g_signal_connect(msg, signal, G_CALLBACK(on_activity), self);
    g_signal_connect(msg, "got-chunk", G_CALLBACK(on_chunk_read), self);
    g_signal_connect(msg, "wrote-body-data", G_CALLBACK(on_body_written), self);
    g_signal_connect(msg, "wrote-chunk", G_CALLBACK(on_chunk_written), self);
  }

  static void on_activity(SoupServerMessage* msg, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    if (auto it = impl->watches.find(msg); it != impl->watches.end()) it->second.last_activity = Clock::now();
  }
  static void on_chunk_read(SoupServerMessage* msg, GBytes*, gpointer self) { on_activity(msg, self); }
  static void on_body_written(SoupServerMessage* msg, guint, gpointer self) { on_activity(msg, self); }

  static void on_request_ended(SoupServer*, SoupServerMessage* msg, gpointer self) {
    static_cast<Impl*>(self)->end(msg);
  }

  // Forgets a request; its reply slot, if it held one, goes to the next waiter.
  void end(SoupServerMessage* msg) {
    auto it = watches.find(msg);
    if (it == watches.end()) return;
    Watch watch = std::move(it->second);
    watches.erase(it);
    g_signal_handlers_disconnect_by_data(msg, this);
    if (watch.activity) watch.activity->request_open = false;
    if (watch.socket) {
      if (!stopping && !g_socket_is_closed(watch.socket) && !idle_sockets.contains(watch.socket)) {
        idle_sockets.emplace(watch.socket, Clock::now());
      } else {
        g_object_unref(watch.socket);
      }
    }
    if (watch.planned) slots.forget(msg);
    if (watch.yielded) --yielded_replies;
    if (watch.holds_slot) {
      if (auto next = slots.release(); next && !stopping) start_reply(*next);
    }
    g_object_unref(msg);
    if (stopping && watches.empty()) g_main_loop_quit(loop);
  }

  // The reply goes on without a slot once its client reads again: it holds at most the chunks it
  // queued, and the idle time-out still ends it if its client never comes back. As many replies
  // again as there are slots may wait like that; past that a stalled one is cut, so the memory
  // replies pin stays bounded.
  void yield_slot(SoupServerMessage* msg) {
    if (slots.waiting() == 0 || stopping) return;
    auto it = watches.find(msg);
    if (it == watches.end() || !it->second.holds_slot) return;
    Watch& watch = it->second;
    if (yielded_replies >= limits.max_replies) {
      watch.shut = true;
      g_socket_shutdown(watch.socket, TRUE, TRUE, nullptr);
      return;
    }
    watch.holds_slot = false;
    watch.yielded = true;
    ++yielded_replies;
    if (auto next = slots.release()) start_reply(*next);
  }

  void forget_idle(GSocket* socket) {
    if (auto it = idle_sockets.find(socket); it != idle_sockets.end()) {
      g_object_unref(it->first);
      idle_sockets.erase(it);
    }
  }

  // Before the body: requests for another host, or with oversized headers, get no reply at all.
  static void on_headers(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
    std::optional<std::string> host;
    if (const char* fields = soup_message_headers_get_list(headers, "Host")) host = fields;
    GUri* uri = soup_server_message_get_uri(msg);
    const char* uri_host = uri ? g_uri_get_host(uri) : nullptr;
    if (!host_allowed(host, uri_host ? uri_host : "", uri ? g_uri_get_port(uri) : -1, impl->port) ||
        header_bytes(request_headers(msg)) > kMaxRequestHeaderBytes) {
      impl->drop_connection(msg);
      return;
    }
    // Nothing here reads a request body: let libsoup discard it instead of keeping it.
    soup_message_body_set_accumulate(soup_server_message_get_request_body(msg), FALSE);
    Connection* connection = connection_of(msg);
    if (auto it = impl->watches.find(msg); it != impl->watches.end() && connection)
      it->second.target = connection->targets->take();
  }

  void drop_connection(SoupServerMessage* msg) {
    g_object_ref(msg);  // stealing may free it
    GIOStream* stream = soup_server_message_steal_connection(msg);
    if (stream) {
      g_io_stream_close(stream, nullptr, nullptr);
      g_object_unref(stream);
    }
    end(msg);
    g_object_unref(msg);
  }

  static void on_request(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self) {
    static_cast<Impl*>(self)->answer(msg);
  }

  void answer(SoupServerMessage* msg) {
    auto it = watches.find(msg);
    std::optional<MediaRequest> request;
    if (it != watches.end() && it->second.target) {
      const std::string_view target = *it->second.target;
      const size_t mark = target.find('?');
      request =
          loopback_media_request(soup_server_message_get_method(msg), target.substr(0, mark),
                                 mark == std::string_view::npos ? std::nullopt : std::optional(target.substr(mark + 1)),
                                 request_headers(msg), token);
    }
    MediaResponse response =
        request ? answer_media_request(shared, *request, ReplyShape::StreamOpenEnded) : MediaResponse{};
    if (it == watches.end()) {
      // Every request is watched from its start; without a watch its body could not be sent.
      MediaResponse failed;
      failed.status = 500;
      log_error_reply(msg, failed.status, "the request was not watched");
      send_head(msg, failed);
      return;
    }
    if (response.status >= 400) log_error_reply(msg, response.status, nullptr);
    if (!response.file || response.count == 0) {
      send_head(msg, response);
      return;
    }
    soup_server_message_pause(msg);
    Watch& watch = it->second;
    watch.paused = true;
    watch.planned = std::move(response);
    if (slots.acquire(msg)) start_reply(msg);
  }

  // The request now holds a reply slot: its body is read on the pool.
  void start_reply(SoupServerMessage* msg) {
    auto it = watches.find(msg);
    if (it == watches.end() || !it->second.planned) return;
    Watch& watch = it->second;
    watch.holds_slot = true;
    watch.reply = std::make_shared<const MediaResponse>(std::move(*watch.planned));
    watch.planned.reset();
    read_next(msg, watch);
  }

  // A capped reply is read in one piece, so a failed read still gets its 500; a streamed one a
  // chunk at a time, the first one small.
  void read_next(SoupServerMessage* msg, Watch& watch) {
    watch.reading = true;
    watch.paused = watch.queued_chunks == 0;
    auto* delivery = new Delivery{this, static_cast<SoupServerMessage*>(g_object_ref(msg)), MediaBytes{}};
    const uint64_t chunk = !watch.reply->streamed ? watch.reply->count
                           : watch.read_done == 0 ? kMediaFirstChunk
                                                  : kMediaStreamChunk;
    reads->post([delivery, reply = watch.reply, done = watch.read_done, chunk, context = context] {
      delivery->chunk = read_media_chunk(*reply, done, chunk);
      g_main_context_invoke_full(context, G_PRIORITY_DEFAULT, on_delivered, delivery, free_delivery);
    });
  }

  static gboolean on_delivered(gpointer data) {
    auto* delivery = static_cast<Delivery*>(data);
    Impl* impl = delivery->impl;
    SoupServerMessage* msg = delivery->msg;
    auto it = impl->watches.find(msg);
    if (it == impl->watches.end() || !it->second.reading) return G_SOURCE_REMOVE;
    Watch& watch = it->second;
    watch.reading = false;
    watch.paused = false;
    watch.last_activity = Clock::now();
    if (!delivery->chunk.ok()) {
      // The read's error is the system's text, without the file's path.
      log_error_reply(msg, watch.head_sent ? 0 : 500, delivery->chunk.error().c_str());
      if (!watch.head_sent) {
        MediaResponse failed;
        failed.status = 500;
        send_head(msg, failed);
      } else if (watch.socket) {
        // Too late for a status: cut the reply short, so the client sees it incomplete.
        g_socket_shutdown(watch.socket, TRUE, TRUE, nullptr);
      }
      soup_server_message_unpause(msg);
      return G_SOURCE_REMOVE;
    }
    SoupMessageBody* body = soup_server_message_get_response_body(msg);
    if (!watch.head_sent) {
      send_head(msg, *watch.reply);
      // Written chunks are dropped, so a streamed reply never holds more than it queued.
      soup_message_body_set_accumulate(body, FALSE);
      watch.head_sent = true;
    }
    MediaBytes chunk = std::move(delivery->chunk).value();
    watch.read_done += chunk.size;
    uint8_t* raw = chunk.data.release();  // now owned by the GBytes
    GBytes* bytes = g_bytes_new_with_free_func(
        raw, chunk.size, [](gpointer p) { delete[] static_cast<uint8_t*>(p); }, raw);
    soup_message_body_append_bytes(body, bytes);
    g_bytes_unref(bytes);
    ++watch.queued_chunks;
    if (watch.read_done >= watch.reply->count) soup_message_body_complete(body);
    soup_server_message_unpause(msg);
    impl->pump(msg);
    return G_SOURCE_REMOVE;
  }

  static void free_delivery(gpointer data) {
    auto* delivery = static_cast<Delivery*>(data);
    g_object_unref(delivery->msg);
    delete delivery;
  }

  static void on_chunk_written(SoupServerMessage* msg, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    auto it = impl->watches.find(msg);
    if (it == impl->watches.end()) return;
    if (it->second.queued_chunks > 0) --it->second.queued_chunks;
    it->second.paused = it->second.reading && it->second.queued_chunks == 0;
    impl->pump(msg);
  }

  // Reads the next chunk of a streamed reply once libsoup has room for it.
  void pump(SoupServerMessage* msg) {
    auto it = watches.find(msg);
    if (it == watches.end()) return;
    Watch& watch = it->second;
    if (watch.reply && !watch.reading && !stopping && watch.read_done < watch.reply->count &&
        watch.queued_chunks < kQueuedChunks)
      read_next(msg, watch);
  }

  // For the debug log: the method, the status and its reason, never the target, which holds
  // the server's token. A status of 0 is a reply cut short after its head.
  static void log_error_reply(SoupServerMessage* msg, int status, const char* why) {
    const char* method = soup_server_message_get_method(msg);
    if (status == 0)
      g_debug("media server: %s reply cut short: %s", method ? method : "?", why ? why : "");
    else
      g_debug("media server: %s answered %d %s%s%s", method ? method : "?", status,
              soup_status_get_phrase(static_cast<guint>(status)), why ? ": " : "", why ? why : "");
  }

  // Status and headers; the body, if any, follows in chunks.
  static void send_head(SoupServerMessage* msg, const MediaResponse& response) {
    soup_server_message_set_status(msg, static_cast<guint>(response.status), nullptr);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    for (const auto& [name, value] : response.headers) {
      if (name == "Content-Length") {
        soup_message_headers_set_content_length(headers, std::stoll(value));
      } else {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
      }
    }
  }

  // Shuts down connections that neither sent nor took anything for the idle time-out, and hands
  // the slots of replies their clients stopped taking to requests that wait.
  static gboolean on_sweep(gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    const auto now = Clock::now();
    std::vector<SoupServerMessage*> closed;
    std::vector<SoupServerMessage*> stalled;
    for (auto& [msg, watch] : impl->watches) {
      if (!watch.socket || g_socket_is_closed(watch.socket)) {
        closed.push_back(msg);
      } else if (!watch.shut && !watch.paused && now - watch.last_activity >= impl->limits.idle_timeout) {
        watch.shut = true;
        g_socket_shutdown(watch.socket, TRUE, TRUE, nullptr);
      } else if (!watch.shut && watch.holds_slot && !watch.paused &&
                 now - watch.last_activity >= impl->limits.stalled_reply_yield) {
        stalled.push_back(msg);
      }
    }
    for (auto* msg : closed) impl->end(msg);
    for (auto* msg : stalled) impl->yield_slot(msg);
    for (auto it = impl->idle_sockets.begin(); it != impl->idle_sockets.end();) {
      GSocket* socket = it->first;
      const bool expired = now - it->second >= impl->limits.idle_timeout;
      if (!g_socket_is_closed(socket) && !expired) {
        ++it;
        continue;
      }
      if (expired) g_socket_shutdown(socket, TRUE, TRUE, nullptr);
      g_object_unref(socket);
      it = impl->idle_sockets.erase(it);
    }
    return G_SOURCE_CONTINUE;
  }

  static gboolean on_stop(gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    impl->stopping = true;
    // Unpausing may end a request at once, so walk a copy of the list.
    std::vector<SoupServerMessage*> open;
    for (const auto& entry : impl->watches) open.push_back(entry.first);
    for (auto* msg : open) {
      auto it = impl->watches.find(msg);
      if (it == impl->watches.end()) continue;
      Watch& watch = it->second;
      if (watch.socket) g_socket_shutdown(watch.socket, TRUE, TRUE, nullptr);
      if (watch.paused) {
        // Let libsoup see the shut socket and end the request.
        watch.paused = watch.reading = false;
        watch.planned.reset();
        if (!watch.head_sent) soup_server_message_set_status(msg, 500, nullptr);
        soup_server_message_unpause(msg);
      }
    }
    for (auto& [socket, since] : impl->idle_sockets) {
      g_socket_shutdown(socket, TRUE, TRUE, nullptr);
      g_object_unref(socket);
    }
    impl->idle_sockets.clear();
    g_socket_service_stop(impl->listener);
    g_socket_listener_close(G_SOCKET_LISTENER(impl->listener));
    soup_server_disconnect(impl->server);
    if (impl->watches.empty()) {
      g_main_loop_quit(impl->loop);
    } else {
      GSource* grace = g_timeout_source_new(static_cast<guint>(kStopGrace.count()));
      g_source_set_callback(
          grace,
          [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          impl->loop, nullptr);
      g_source_attach(grace, impl->context);
      g_source_unref(grace);
    }
    return G_SOURCE_REMOVE;
  }
};

qc_engine::Result<std::unique_ptr<LoopbackMediaServer>> LoopbackMediaServer::start(SharedSession& shared) {
  return start(shared, LoopbackLimits{});
}

qc_engine::Result<std::unique_ptr<LoopbackMediaServer>> LoopbackMediaServer::start(SharedSession& shared,
                                                                                   const LoopbackLimits& limits) {
  auto impl = std::make_unique<Impl>(shared, limits);
  std::array<uint8_t, kTokenBytes> secret{};
  if (RAND_bytes(secret.data(), static_cast<int>(secret.size())) != 1)
    return qc_engine::fail("Could not start the media server: no random token");
  impl->token = token_text(secret);
  impl->reads = std::make_unique<WorkerPool>(limits.read_threads);
  impl->context = g_main_context_new();
  impl->loop = g_main_loop_new(impl->context, FALSE);

  std::promise<qc_engine::Status> started;
  auto ready = started.get_future();
  impl->thread = std::thread([raw = impl.get(), &started] { raw->run(started); });
  qc_engine::Status status = ready.get();
  impl->serving = status.ok();
  auto server = std::unique_ptr<LoopbackMediaServer>(new LoopbackMediaServer(std::move(impl)));
  if (!status.ok()) return qc_engine::fail(status.error());
  return server;
}

LoopbackMediaServer::LoopbackMediaServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

LoopbackMediaServer::~LoopbackMediaServer() {
  if (impl_->serving) g_main_context_invoke(impl_->context, Impl::on_stop, impl_.get());
  if (impl_->thread.joinable()) impl_->thread.join();
  // Reads still queued run now; what they deliver is dropped with the context.
  impl_->reads.reset();
  g_main_loop_unref(impl_->loop);
  g_main_context_unref(impl_->context);
}

std::string LoopbackMediaServer::origin() const { return loopback_origin(impl_->port); }

std::string LoopbackMediaServer::url_for(std::string_view key) const {
  return origin() + "/" + impl_->token + "/" + std::string(key);
}

}  // namespace moravel_qc
