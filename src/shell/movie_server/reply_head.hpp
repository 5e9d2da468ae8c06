#pragma once
// What the movie server reads of a request's head and writes of a reply's.
#include <libsoup/soup.h>

#include "playback/media_server.hpp"

namespace moravel_qc {

HeaderList request_headers(SoupServerMessage* msg);

// Status and headers; the body, if any, follows in chunks.
void send_head(SoupServerMessage* msg, const MediaResponse& response);

// For the debug log: the method, the status and its reason, never the target, which holds the
// server's token. A status of 0 is a reply cut short after its head.
void log_error_reply(SoupServerMessage* msg, int status, const char* why);

}  // namespace moravel_qc
