/*
 * Builds the JSON texts the host pushes to the page, each an object whose "kind" field names the
 * push. Every push but the channel one is built as a Json value and serialized; the channel push
 * is joined together as text around a message that is already JSON.
 */
#include "bridge/pushes.hpp"

#include "qc_engine/json.hpp"

namespace moravel_qc {

using qc_engine::Json;

std::string channel_push(uint64_t page_channel, uint64_t index, std::string_view message_json) {
  // The message is spliced in as text: it was written once, lossily, by the progress channel.
  return R"({"kind":"channel","id":)" + std::to_string(page_channel) + R"(,"index":)" + std::to_string(index) +
         R"(,"message":)" + std::string(message_json) + "}";
}

std::string event_push(std::string_view event) {
  return qc_engine::to_json_text(Json{{"kind", "event"}, {"event", std::string(event)}, {"payload", nullptr}});
}

std::string update_push(uint64_t rid, const Json& event) {
  return qc_engine::to_json_text(Json{{"kind", "update"}, {"id", rid}, {"event", event}});
}

std::string drag_drop_push(DragKind kind, const std::vector<std::string>& paths) {
  // Indexed by the enum's value, so this order must match DragKind: Enter, Over, Drop, Leave;
  // DragKind::Drop, value 2, gives "drop".
  static constexpr const char* kNames[] = {"enter", "over", "drop", "leave"};
  Json event{{"type", kNames[static_cast<int>(kind)]}};
  if (kind == DragKind::Enter || kind == DragKind::Drop) event["paths"] = paths;
  return qc_engine::to_json_text(Json{{"kind", "dragDrop"}, {"event", std::move(event)}});
}

}  // namespace moravel_qc
