#pragma once
// How one entry of the command table runs: decode the arguments, then answer at once (a short
// command) or run the body on the worker pool (a long one).
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "commands/dispatcher.hpp"

namespace moravel_qc {

struct LongCommandHost;

// What an entry needs of the dispatcher; lives for one dispatch_command call.
struct CommandContext {
  SharedSession& session;
  ShellServices& shell;
  WorkerPool& pool;
  const LongCommands& bodies;
};

// An argument's key and the fixed texts the page sends in it.
struct ArgumentWords {
  std::string_view key;
  std::vector<std::string> words;
};

struct Command {
  std::string_view name;
  std::vector<ArgumentWords> arguments;
  std::function<void(CommandContext& context, const qc_engine::Json& args, Responder respond)> run;
  // Long commands: the argument type their body takes, and how the real body joins a set.
  const std::type_info* body_type = nullptr;
  std::function<void(LongCommands& bodies, const std::shared_ptr<const LongCommandHost>& host)> install;
};

template <class Args>
void start(WorkerPool& pool, std::string_view name, std::function<Reply(Args)> body, Args args, Responder respond) {
  pool.post([name = std::string(name), body = std::move(body), args = std::move(args),
             respond = std::move(respond)]() mutable {
    std::shared_ptr<ProgressChannel> progress;
    if constexpr (requires { args.progress; }) progress = args.progress;
    Reply reply;
    if (!body) {
      reply = Reply::failure("The command " + name + " is not available.");
    } else {
      try {
        reply = body(std::move(args));
      } catch (...) {
        // Bodies turn their own crashes into texts; this only keeps the one-reply promise.
        reply = Reply::failure("The command " + name + " stopped unexpectedly: " + describe_current_exception());
      }
    }
    if (progress) progress->close();
    respond(std::move(reply));
  });
}

// A long command: its name, its body (run on the pool) and its arguments in decoding order.
template <class Args, class... T>
Command long_command(std::string_view name, Reply (*body)(const LongCommandHost& host, Args args),
                     Field<Args, T>... fields) {
  Command command;
  command.name = name;
  (command.arguments.push_back({fields.key, fields.words}), ...);
  command.run = [name, fields...](CommandContext& context, const qc_engine::Json& args, Responder respond) {
    auto decoded = decode_fields<Args>(args, context.shell, fields...);
    if (const auto* problem = std::get_if<ArgumentProblem>(&decoded)) {
      respond(Reply::failure(argument_error(name, problem->key, problem->problem)));
      return;
    }
    start(context.pool, name, context.bodies.find<Args>(), std::get<Args>(std::move(decoded)), std::move(respond));
  };
  command.body_type = &typeid(Args);
  command.install = [body](LongCommands& bodies, const std::shared_ptr<const LongCommandHost>& host) {
    bodies.set([body, host](Args args) { return body(*host, std::move(args)); });
  };
  return command;
}

// A short command takes no arguments and replies before dispatch_command returns (the help
// opener's reply waits for its answer).
inline Command short_command(std::string_view name, void (*body)(CommandContext& context, Responder respond)) {
  Command command;
  command.name = name;
  command.run = [body](CommandContext& context, const qc_engine::Json&, Responder respond) {
    body(context, std::move(respond));
  };
  return command;
}

}  // namespace moravel_qc
