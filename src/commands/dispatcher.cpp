#include "commands/dispatcher.hpp"

#include <glib.h>

#include <algorithm>
#include <chrono>

#include "commands/command_table.hpp"

namespace moravel_qc {

using qc_engine::Json;

namespace {

// The reply's kind only: values and error texts may hold file names and paths.
const char* outcome_of(const Reply& reply) {
  if (reply.is_error) return "an error";
  if (reply.value.is_null()) return "null";
  if (reply.value.is_boolean()) return reply.value.get<bool>() ? "true" : "false";
  return "a value";
}

// Writes a debug line now and another when the reply goes out, from whichever thread sends it.
Responder logged(std::string_view name, Responder respond) {
  g_debug("%.*s started", static_cast<int>(name.size()), name.data());
  return [name, started = std::chrono::steady_clock::now(), respond = std::move(respond)](Reply reply) {
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started;
    g_debug("%.*s replied %s after %.0f ms", static_cast<int>(name.size()), name.data(), outcome_of(reply),
            took.count());
    respond(std::move(reply));
  };
}

}  // namespace

std::vector<std::string_view> Dispatcher::command_names() {
  std::vector<std::string_view> names;
  for (const auto& command : command_table()) names.push_back(command.name);
  return names;
}

bool Dispatcher::dispatch_command(std::string_view name, const Json& args, Responder respond) {
  const auto& table = command_table();
  const auto command = std::find_if(table.begin(), table.end(), [&](const Command& c) { return c.name == name; });
  if (command == table.end()) return false;
  CommandContext context{session_, shell_, pool_, commands_};
  command->run(context, args, logged(command->name, std::move(respond)));
  return true;
}

}  // namespace moravel_qc
