#pragma once
// What the host pushes to the page (window.__qcShell.push), as JSON text.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qc_engine/json.hpp"

namespace moravel_qc {

// message_json is already JSON text (the progress record).
std::string channel_push(uint64_t page_channel, uint64_t index, std::string_view message_json);
std::string event_push(std::string_view event);

// One install event of the found update `rid`.
std::string update_push(uint64_t rid, const qc_engine::Json& event);

enum class DragKind { Enter, Over, Drop, Leave };
// paths go with enter and drop only.
std::string drag_drop_push(DragKind kind, const std::vector<std::string>& paths);

}  // namespace moravel_qc
