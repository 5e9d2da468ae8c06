#include "shell/movie_server/reply_slot_keeper.hpp"

namespace moravel_qc {

void ReplySlotKeeper::queue(SoupServerMessage* msg) {
  if (slots_.acquire(msg)) start_reply(msg);
}

void ReplySlotKeeper::start_reply(SoupServerMessage* msg) {
  RequestWatch* watch = requests_.find(msg);
  if (!watch || !watch->planned) return;
  watch->holds_slot = true;
  watch->reply = std::make_shared<const MediaResponse>(std::move(*watch->planned));
  watch->planned.reset();
  pump_.start(msg, *watch);
}

void ReplySlotKeeper::release(SoupServerMessage* msg, const RequestWatch& ended) {
  if (ended.planned) slots_.forget(msg);
  if (ended.yielded) --yielded_replies_;
  if (ended.holds_slot) {
    if (auto next = slots_.release(); next && !requests_.stopping) start_reply(*next);
  }
}

// The reply goes on without a slot once its client reads again: it holds at most the chunks it
// queued, and the idle time-out still ends it if its client never comes back. As many replies
// again as there are slots may wait like that; past that a stalled one is cut, so the memory
// replies pin stays bounded.
void ReplySlotKeeper::yield(SoupServerMessage* msg) {
  if (slots_.waiting() == 0 || requests_.stopping) return;
  RequestWatch* watch = requests_.find(msg);
  if (!watch || !watch->holds_slot) return;
  if (yielded_replies_ >= max_replies_) {
    watch->shut = true;
    g_socket_shutdown(watch->socket.get(), TRUE, TRUE, nullptr);
    return;
  }
  watch->holds_slot = false;
  watch->yielded = true;
  ++yielded_replies_;
  if (auto next = slots_.release()) start_reply(*next);
}

}  // namespace moravel_qc
