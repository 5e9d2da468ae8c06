#include "shell/message_bounds.hpp"

#include <string>

#include "shell/gobject_ptr.hpp"

namespace moravel_qc {

namespace {

// Kept in the message's context under this name once compiled.
constexpr const char* kCheckName = "__moravelQcMessageExcess";

// The bounds as the text's check counts them: the members of containers down to one level past
// the depth limit, a typed array's elements as its members (the writer makes an object of them),
// and the texts' lengths, which the JSON text is at least as long as. 0: within them all.
std::string check_source() {
  return "(message) => {"
         "  const kept = " +
         std::to_string(kMaxMessageDepth + 1) + ", width = " + std::to_string(kMaxMessageWidth) +
         ", all = " + std::to_string(kMaxMessageMembers) + ", bytes = " + std::to_string(kMaxMessageBytes) +
         ";"
         "  let members = 0, size = 0;"
         "  const pending = [[message, 1]];"
         "  while (pending.length > 0) {"
         "    const [value, level] = pending.pop();"
         "    if (typeof value === 'string') { size += value.length; if (size > bytes) return 1; continue; }"
         "    if (value === null || typeof value !== 'object' || level > kept) continue;"
         "    let count = 0;"
         "    if (Array.isArray(value) || ArrayBuffer.isView(value)) {"
         "      count = typeof value.length === 'number' ? value.length : 0;"
         "      if (count > width) return 2;"
         "      if (Array.isArray(value)) for (const inner of value) pending.push([inner, level + 1]);"
         "    } else {"
         "      for (const key in value) {"
         "        if (++count > width) return 2;"
         "        size += key.length;"
         "        pending.push([value[key], level + 1]);"
         "      }"
         "      if (size > bytes) return 1;"
         "    }"
         "    members += count;"
         "    if (members > all) return 3;"
         "  }"
         "  return 0;"
         "}";
}

}  // namespace

std::optional<MessageExcess> excess_of(JSCValue* message) {
  JSCContext* context = jsc_value_get_context(message);
  GObjectPtr<JSCValue> check(jsc_context_get_value(context, kCheckName));
  if (!check || !jsc_value_is_function(check.get())) {
    const std::string source = check_source();
    check.reset(jsc_context_evaluate(context, source.c_str(), static_cast<gssize>(source.size())));
    if (!check || !jsc_value_is_function(check.get())) return std::nullopt;
    jsc_context_set_value(context, kCheckName, check.get());
  }
  GObjectPtr<JSCValue> found(jsc_value_function_call(check.get(), JSC_TYPE_VALUE, message, G_TYPE_NONE));
  if (jsc_context_get_exception(context)) {
    jsc_context_clear_exception(context);
    return std::nullopt;
  }
  switch (found && jsc_value_is_number(found.get()) ? jsc_value_to_int32(found.get()) : 0) {
    case 1: return MessageExcess::Size;
    case 2: return MessageExcess::Width;
    case 3: return MessageExcess::Members;
    default: return std::nullopt;
  }
}

}  // namespace moravel_qc
