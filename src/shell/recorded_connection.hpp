#pragma once

#include <gio/gio.h>

#include <memory>

#include "playback/request_target_reader.hpp"
#include "shell/gobject_ptr.hpp"

namespace moravel_qc {

// What the server tells the recorder of its connection: whether libsoup has begun a request on it
// (its first bytes have arrived) that has not ended. Touched on the server's thread only.
struct ConnectionActivity {
  bool request_open = false;
};

// An accepted connection whose incoming bytes pass through reader on their way to the HTTP
// server, so each request's target is known as the client sent it. Closing the stream closes the
// connection.
GObjectPtr<GIOStream> recorded_connection_new(GSocketConnection* connection,
                                              std::shared_ptr<RequestTargetReader> reader,
                                              std::shared_ptr<const ConnectionActivity> activity);

}  // namespace moravel_qc
