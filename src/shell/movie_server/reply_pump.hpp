#pragma once
// Streams a reply's body: its chunks are read on the pool, at most a couple ahead of what libsoup
// has written, and handed to libsoup back on the server's thread.
#include <libsoup/soup.h>

#include "commands/worker_pool.hpp"
#include "shell/movie_server/watched_requests.hpp"

namespace moravel_qc {

class ReplyPump {
 public:
  ReplyPump(WatchedRequests& requests, WorkerPool& reads, GMainContext* context)
      : requests_(requests), reads_(reads), context_(context) {}
  ReplyPump(const ReplyPump&) = delete;
  ReplyPump& operator=(const ReplyPump&) = delete;

  // The request now holds a reply slot: its body is read from the start.
  void start(SoupServerMessage* msg, RequestWatch& watch) { read_next(msg, watch); }
  // libsoup has written one of the chunks it was handed.
  void chunk_written(SoupServerMessage* msg);

 private:
  struct Delivery;

  void read_next(SoupServerMessage* msg, RequestWatch& watch);
  void deliver(SoupServerMessage* msg, qc_engine::Result<MediaBytes>& chunk);
  void pump(SoupServerMessage* msg);
  static gboolean on_delivered(gpointer data);
  static void free_delivery(gpointer data);

  WatchedRequests& requests_;
  WorkerPool& reads_;
  GMainContext* context_;
};

}  // namespace moravel_qc
