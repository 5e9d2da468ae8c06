#include "shell/movie_server/connection_acceptor.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <string>

namespace moravel_qc {

namespace {

// Key for the record on the remote GSocketAddress; on_incoming stores under it and
// accepted_connection reads it.
constexpr const char* kConnectionKey = "moravel-qc-connection";

}  // namespace

AcceptedConnection* accepted_connection(SoupServerMessage* msg) {
  GSocketAddress* remote = soup_server_message_get_remote_address(msg);
  // A remote address that carries no record gives nullptr.
  return remote ? static_cast<AcceptedConnection*>(g_object_get_data(G_OBJECT(remote), kConnectionKey)) : nullptr;
}

ConnectionAcceptor::ConnectionAcceptor(SoupServer* server, const WatchedRequests& requests)
    : server_(server), requests_(requests), listener_(take_object(g_socket_service_new())) {
  g_signal_connect(listener_.get(), "incoming", G_CALLBACK(on_incoming), this);
}

qc_engine::Result<uint16_t> ConnectionAcceptor::listen() {
  const auto loopback = take_object(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
  // Port 0 lets the system pick a free port; the chosen one comes back in bound.
  const auto any_port = take_object(g_inet_socket_address_new(loopback.get(), 0));
  GSocketAddress* bound = nullptr;
  GError* error = nullptr;
  const bool listening =
      g_socket_listener_add_address(G_SOCKET_LISTENER(listener_.get()), any_port.get(), G_SOCKET_TYPE_STREAM,
                                    G_SOCKET_PROTOCOL_TCP, nullptr, &bound, &error);
  // Both are held before the check, so the bound address and the error are freed on either path.
  const GObjectPtr<GSocketAddress> bound_held(bound);
  const GErrorHeld error_held(error);
  if (!listening) return qc_engine::fail(std::string("Could not start the media server: ") + error->message);
  const uint16_t port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
  g_socket_service_start(listener_.get());
  // Runs only once the service is started.
  keep_connections_alive();
  return port;
}

void ConnectionAcceptor::stop() {
  g_socket_service_stop(listener_.get());
  g_socket_listener_close(G_SOCKET_LISTENER(listener_.get()));
}

// libsoup keeps a connection open between requests only while it has a listener of its own.
// It gets one whose socket is closed at once, so nothing can reach the server but through ours.
void ConnectionAcceptor::keep_connections_alive() {
  if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr)) return;
  const GHeld<GSList, g_slist_free> sockets(soup_server_get_listeners(server_));
  // libsoup's listener stays registered but its socket is closed, so it accepts nothing.
  for (GSList* it = sockets.get(); it; it = it->next) g_socket_close(static_cast<GSocket*>(it->data), nullptr);
}

gboolean ConnectionAcceptor::on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer self) {
  auto* acceptor = static_cast<ConnectionAcceptor*>(self);
  // Once requests are stopping, a new connection is not handed to the server.
  if (acceptor->requests_.stopping) return FALSE;
  GSocket* socket = g_socket_connection_get_socket(connection);
  // Small reply chunks go out at once instead of waiting to be coalesced.
  g_socket_set_option(socket, IPPROTO_TCP, TCP_NODELAY, TRUE, nullptr);
  auto targets = std::make_shared<RequestTargetReader>(kMaxRequestHeaderBytes);
  auto activity = std::make_shared<ConnectionActivity>();
  const auto local = take_object(g_socket_connection_get_local_address(connection, nullptr));
  const auto remote = take_object(g_socket_connection_get_remote_address(connection, nullptr));
  // libsoup needs both addresses, so a connection missing either is dropped here.
  if (!local || !remote) return FALSE;
  auto record = std::make_unique<AcceptedConnection>(AcceptedConnection{ref_object(socket), targets, activity});
  // The record lives as long as the remote address object: the destroy notify deletes it when the
  // address is finalized.
  g_object_set_data_full(G_OBJECT(remote.get()), kConnectionKey, record.release(),
                         [](gpointer data) { delete static_cast<AcceptedConnection*>(data); });
  const auto stream = recorded_connection_new(connection, targets, activity);
  // If libsoup refuses the stream, it is closed here.
  if (!soup_server_accept_iostream(acceptor->server_, stream.get(), local.get(), remote.get(), nullptr))
    g_io_stream_close(stream.get(), nullptr, nullptr);
  return FALSE;
}

}  // namespace moravel_qc
