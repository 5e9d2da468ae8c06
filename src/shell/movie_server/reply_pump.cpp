#include "shell/movie_server/reply_pump.hpp"

#include "shell/movie_server/reply_head.hpp"

namespace moravel_qc {

namespace {

// A streamed reply reads its next chunk while libsoup writes the one before.
constexpr int kQueuedChunks = 2;

void append_chunk(SoupMessageBody* body, MediaBytes chunk) {
  uint8_t* raw = chunk.data.release();  // now owned by the GBytes
  const GHeld<GBytes, g_bytes_unref> bytes(g_bytes_new_with_free_func(
      raw, chunk.size, [](gpointer p) { delete[] static_cast<uint8_t*>(p); }, raw));
  soup_message_body_append_bytes(body, bytes.get());
}

}  // namespace

// A finished read on its way back to the server's thread.
struct ReplyPump::Delivery {
  ReplyPump* pump;
  GObjectPtr<SoupServerMessage> msg;
  qc_engine::Result<MediaBytes> chunk;
};

// A capped reply is read in one piece, so a failed read still gets its 500; a streamed one a
// chunk at a time, the first one small.
void ReplyPump::read_next(SoupServerMessage* msg, RequestWatch& watch) {
  watch.reading = true;
  watch.paused = watch.queued_chunks == 0;
  // The context's source owns it once the read is done, and frees it even if never dispatched.
  auto* delivery = new Delivery{this, ref_object(msg), MediaBytes{}};
  const uint64_t chunk = !watch.reply->streamed ? watch.reply->count
                         : watch.read_done == 0 ? kMediaFirstChunk
                                                : kMediaStreamChunk;
  reads_.post([delivery, reply = watch.reply, done = watch.read_done, chunk, context = context_] {
    delivery->chunk = read_media_chunk(*reply, done, chunk);
    g_main_context_invoke_full(context, G_PRIORITY_DEFAULT, on_delivered, delivery, free_delivery);
  });
}

gboolean ReplyPump::on_delivered(gpointer data) {
  auto* delivery = static_cast<Delivery*>(data);
  delivery->pump->deliver(delivery->msg.get(), delivery->chunk);
  return G_SOURCE_REMOVE;
}

void ReplyPump::free_delivery(gpointer data) { delete static_cast<Delivery*>(data); }

void ReplyPump::deliver(SoupServerMessage* msg, qc_engine::Result<MediaBytes>& chunk) {
  RequestWatch* watch = requests_.find(msg);
  if (!watch || !watch->reading) return;
  watch->reading = false;
  watch->paused = false;
  watch->last_activity = ServerClock::now();
  if (!chunk.ok()) {
    // The read's error is the system's text, without the file's path.
    log_error_reply(msg, watch->head_sent ? 0 : 500, chunk.error().c_str());
    if (!watch->head_sent) {
      MediaResponse failed;
      failed.status = 500;
      send_head(msg, failed);
    } else if (watch->socket) {
      // Too late for a status: cut the reply short, so the client sees it incomplete.
      g_socket_shutdown(watch->socket.get(), TRUE, TRUE, nullptr);
    }
    soup_server_message_unpause(msg);
    return;
  }
  SoupMessageBody* body = soup_server_message_get_response_body(msg);
  if (!watch->head_sent) {
    send_head(msg, *watch->reply);
    // Written chunks are dropped, so a streamed reply never holds more than it queued.
    soup_message_body_set_accumulate(body, FALSE);
    watch->head_sent = true;
  }
  MediaBytes bytes = std::move(chunk).value();
  watch->read_done += bytes.size;
  append_chunk(body, std::move(bytes));
  ++watch->queued_chunks;
  if (watch->read_done >= watch->reply->count) soup_message_body_complete(body);
  soup_server_message_unpause(msg);
  pump(msg);
}

void ReplyPump::chunk_written(SoupServerMessage* msg) {
  RequestWatch* watch = requests_.find(msg);
  if (!watch) return;
  if (watch->queued_chunks > 0) --watch->queued_chunks;
  watch->paused = watch->reading && watch->queued_chunks == 0;
  pump(msg);
}

// Reads the next chunk of a streamed reply once libsoup has room for it.
void ReplyPump::pump(SoupServerMessage* msg) {
  RequestWatch* watch = requests_.find(msg);
  if (!watch) return;
  if (watch->reply && !watch->reading && !requests_.stopping && watch->read_done < watch->reply->count &&
      watch->queued_chunks < kQueuedChunks)
    read_next(msg, *watch);
}

}  // namespace moravel_qc
