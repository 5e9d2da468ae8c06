#pragma once
// A page message as the web view hands it over, held to the bounds of a message before WebKit's
// JSON writer makes text of it: that writer alone takes seconds over a typed array of a million
// bytes, whose length a check reads at once.
#include <jsc/jsc.h>

#include <optional>

#include "bridge/page_message.hpp"

namespace moravel_qc {

// Main thread. The bound the value passes, or none; a value the check cannot walk is left to
// the writer.
std::optional<MessageExcess> excess_of(JSCValue* message);

}  // namespace moravel_qc
