#pragma once
// The page's ten commands: looked up by name in the command table, their arguments decoded,
// the short ones answered at once and the long ones run on the worker pool.
#include <any>
#include <functional>
#include <map>
#include <string_view>
#include <typeindex>
#include <vector>

#include "commands/arguments.hpp"
#include "commands/reply.hpp"
#include "commands/shell_services.hpp"
#include "commands/short_commands.hpp"
#include "commands/worker_pool.hpp"
#include "qc_engine/json.hpp"
#include "session.hpp"

namespace moravel_qc {

// The bodies of the long commands, one per argument type, run on the worker pool. A body
// returns its reply; the channel is closed before the reply goes out. A command without a body
// replies that it is not available. make_long_commands gives the real ones; tests set their own.
class LongCommands {
 public:
  // body: a callable Reply(Args).
  template <class Body>
  void set(Body body) {
    std::function function = std::move(body);
    put(std::move(function));
  }
  // Empty when none was set.
  template <class Args>
  std::function<Reply(Args)> find() const {
    const auto it = bodies_.find(typeid(Args));
    return it == bodies_.end() ? nullptr : std::any_cast<std::function<Reply(Args)>>(it->second);
  }

 private:
  template <class Args>
  void put(std::function<Reply(Args)> body) {
    bodies_[typeid(Args)] = std::move(body);
  }
  std::map<std::type_index, std::any> bodies_;
};

class Dispatcher {
 public:
  Dispatcher(SharedSession& session, ShellServices& shell, WorkerPool& pool, LongCommands commands)
      : session_(session), shell_(shell), pool_(pool), commands_(std::move(commands)) {}

  // Called on the main thread for every command the page invokes. False for a name that is
  // not one of the ten (letter case counts); the shell then answers "not found" itself.
  // Otherwise exactly one reply goes through respond: at once for the short commands and for
  // arguments that do not decode, later from the pool for the long ones.
  bool dispatch_command(std::string_view name, const qc_engine::Json& args, Responder respond);

  // The names dispatch_command handles, in the table's order.
  static std::vector<std::string_view> command_names();

 private:
  SharedSession& session_;
  ShellServices& shell_;
  WorkerPool& pool_;
  LongCommands commands_;
};

}  // namespace moravel_qc
