#pragma once
// JSON with the key order we insert; compact text with invalid UTF-8 replaced, never thrown.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace qc_engine {

using Json = nlohmann::ordered_json;

// Non-finite numbers come out as null (the writer's own rule), as the page expects.
inline std::string to_json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

template <class T>
Json json_or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace qc_engine
