#pragma once
// The one reply every page message gets.
#include <functional>
#include <string>

#include "qc_engine/json.hpp"
#include "qc_engine/result.hpp"

namespace moravel_qc {

// One reply: a JSON value (null for "none") or one error text.
struct Reply {
  bool is_error = false;
  qc_engine::Json value;
  std::string error;

  static Reply of(qc_engine::Json value) { return {false, std::move(value), {}}; }
  static Reply none() { return {false, nullptr, {}}; }
  static Reply failure(std::string text) { return {true, nullptr, std::move(text)}; }
  // The value written as JSON, or the error text.
  template <class T>
  static Reply from(const qc_engine::Result<T>& result) {
    return result ? of(qc_engine::Json(*result)) : failure(result.error());
  }
};

// Sends the one reply of a call; may be called from any thread.
using Responder = std::function<void(Reply)>;

}  // namespace moravel_qc
