#pragma once
// Accepts the movie server's connections itself rather than through libsoup, which normalises
// the request path before a handler sees it: the key must be read from the target as it was sent.
#include <libsoup/soup.h>

#include <cstdint>
#include <memory>

#include "playback/loopback_gate.hpp"
#include "playback/request_target_reader.hpp"
#include "qc_engine/result.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/movie_server/watched_requests.hpp"
#include "shell/recorded_connection.hpp"

namespace moravel_qc {

// What the server keeps of an accepted connection, on its remote address: libsoup knows the
// connection only as a stream, and hands the address back with each request.
struct AcceptedConnection {
  GObjectPtr<GSocket> socket;
  std::shared_ptr<RequestTargetReader> targets;
  std::shared_ptr<ConnectionActivity> activity;
};

// The connection a request came on; nullptr for one this server did not accept.
AcceptedConnection* accepted_connection(SoupServerMessage* msg);

class ConnectionAcceptor {
 public:
  // Accepted connections go to server, until requests are stopping.
  ConnectionAcceptor(SoupServer* server, const WatchedRequests& requests);
  ~ConnectionAcceptor() { stop(); }
  ConnectionAcceptor(const ConnectionAcceptor&) = delete;
  ConnectionAcceptor& operator=(const ConnectionAcceptor&) = delete;

  // Listens on 127.0.0.1, on a free port, which it returns.
  qc_engine::Result<uint16_t> listen();
  // Takes no more connections.
  void stop();

 private:
  void keep_connections_alive();
  static gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer self);

  SoupServer* server_;
  const WatchedRequests& requests_;
  GObjectPtr<GSocketService> listener_;
};

}  // namespace moravel_qc
