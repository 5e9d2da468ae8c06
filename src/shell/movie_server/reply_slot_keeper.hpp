#pragma once
// Hands out the reply slots: a bounded number of replies read at once, the others wait their turn.
#include <libsoup/soup.h>

#include <cstddef>

#include "playback/loopback_gate.hpp"
#include "shell/movie_server/reply_pump.hpp"
#include "shell/movie_server/watched_requests.hpp"

namespace moravel_qc {

class ReplySlotKeeper {
 public:
  ReplySlotKeeper(WatchedRequests& requests, ReplyPump& pump, size_t max_replies)
      : requests_(requests), pump_(pump), max_replies_(max_replies), slots_(max_replies) {}
  ReplySlotKeeper(const ReplySlotKeeper&) = delete;
  ReplySlotKeeper& operator=(const ReplySlotKeeper&) = delete;

  // The request's planned reply starts now if a slot is free, else when one is.
  void queue(SoupServerMessage* msg);
  // The request has ended (it is no longer watched): its slot, if it held one, goes to the next
  // waiter.
  void release(SoupServerMessage* msg, const RequestWatch& ended);
  // Its client stopped taking its reply: the slot goes to a waiting request, if any.
  void yield(SoupServerMessage* msg);

 private:
  void start_reply(SoupServerMessage* msg);

  WatchedRequests& requests_;
  ReplyPump& pump_;
  size_t max_replies_;
  ReplySlots<SoupServerMessage*> slots_;
  size_t yielded_replies_ = 0;
};

}  // namespace moravel_qc
