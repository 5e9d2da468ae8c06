/*
 * Copies a request's headers out of libsoup, writes a MediaResponse's status and headers into a
 * reply, and logs error replies for debugging.
 */
#include "shell/movie_server/reply_head.hpp"

namespace moravel_qc {

HeaderList request_headers(SoupServerMessage* msg) {
  HeaderList headers;
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, soup_server_message_get_request_headers(msg));
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value)) headers.emplace_back(name, value);
  return headers;
}

void send_head(SoupServerMessage* msg, const MediaResponse& response) {
  soup_server_message_set_status(msg, static_cast<guint>(response.status), nullptr);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  for (const auto& [name, value] : response.headers) {
    if (name == "Content-Length") {
      // Set through libsoup's setter so the reply uses a Content-Length encoding; std::stoll
      // throws on a value that is not a number.
      soup_message_headers_set_content_length(headers, std::stoll(value));
    } else {
      soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
  }
}

void log_error_reply(SoupServerMessage* msg, int status, const char* why) {
  const char* method = soup_server_message_get_method(msg);
  // Status 0 has no reason phrase, so the cut-short form is logged instead.
  if (status == 0)
    g_debug("media server: %s reply cut short: %s", method ? method : "?", why ? why : "");
  else
    g_debug("media server: %s answered %d %s%s%s", method ? method : "?", status,
            soup_status_get_phrase(static_cast<guint>(status)), why ? ": " : "", why ? why : "");
}

}  // namespace moravel_qc
