#include "commands/dispatcher.hpp"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <variant>
#include <vector>

#include "qc_engine/text.hpp"

namespace moravel_qc {

using qc_engine::Json;

std::string argument_error(std::string_view command, std::string_view key, std::string_view problem) {
  return "invalid argument `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(problem);
}

namespace {

// Absent keys and arguments that are no object read as missing.
const Json* find_argument(const Json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  const auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

bool is_blank(std::string_view utf8) {
  while (!utf8.empty()) {
    const auto step = qc_engine::next_utf8(utf8);
    if (!step.code_point || !is_white_space(*step.code_point)) return false;
    utf8.remove_prefix(step.length);
  }
  return true;
}

bool cancel_scan(SharedSession& shared) {
  const auto session = shared.lock();
  const auto& op = session->operation;
  if (!op || (op->kind != Operation::Kind::Scan && op->kind != Operation::Kind::Identify)) return false;
  op->cancel->store(true);
  return true;
}

void cancel_playback_preparation(SharedSession& shared) {
  const auto session = shared.lock();
  const auto& op = session->operation;
  if (op && op->kind == Operation::Kind::Playback) op->cancel->store(true);
}

bool update_channel_ready(const Json& component_settings) {
  if (!component_settings.is_object()) return false;
  const auto updater = component_settings.find("updater");
  if (updater == component_settings.end() || !updater->is_object()) return false;
  const auto key = updater->find("pubkey");
  if (key == updater->end() || !key->is_string()) return false;
  return !is_blank(key->get_ref<const std::string&>());
}

void open_ffmpeg_install_help(ShellServices& shell, ShellServices::Opened done) {
  shell.open_url(std::string(kDownloadPageAddress) + "#install-ffmpeg", std::move(done));
}

namespace {

// What a body needs of the dispatcher; lives for one dispatch_command call.
struct Context {
  SharedSession& session;
  ShellServices& shell;
  WorkerPool& pool;
  const LongCommands& bodies;
};

// An argument that is missing or cannot be decoded; the dispatcher names the command.
struct ArgumentProblem {
  const char* key;
  std::string problem;
};

template <class Args>
using Decoded = std::variant<Args, ArgumentProblem>;

template <class Args>
using Decoder = Decoded<Args> (*)(const Json& args, ShellServices& shell);

// One entry of the table: decodes the arguments, then runs the body or starts it.
struct Command {
  std::string_view name;
  std::function<void(Context& context, const Json& args, Responder respond)> run;
};

template <class Args>
void start(WorkerPool& pool, std::string_view name, const std::function<Reply(Args)>& body, Args args,
           Responder respond) {
  pool.post([name = std::string(name), body, args = std::move(args), respond = std::move(respond)]() mutable {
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

// Long commands run on the pool and reply from there.
template <class Args>
Command long_command(std::string_view name, Decoder<Args> decode, std::function<Reply(Args)> LongCommands::*body) {
  return {name, [name, decode, body](Context& context, const Json& args, Responder respond) {
            auto decoded = decode(args, context.shell);
            if (const auto* problem = std::get_if<ArgumentProblem>(&decoded)) {
              respond(Reply::failure(argument_error(name, problem->key, problem->problem)));
              return;
            }
            start(context.pool, name, context.bodies.*body, std::get<Args>(std::move(decoded)), std::move(respond));
          }};
}

// Short commands take no arguments and reply before dispatch_command returns (the help
// opener's reply waits for its answer).
Command short_command(std::string_view name, void (*body)(Context& context, Responder respond)) {
  return {name, [body](Context& context, const Json&, Responder respond) { body(context, std::move(respond)); }};
}

template <class Args>
Decoded<Args> no_arguments(const Json&, ShellServices&) {
  return Args{};
}

Decoded<std::shared_ptr<ProgressChannel>> decode_channel(const Json& args, ShellServices& shell) {
  const Json* value = find_argument(args, "progress");
  const auto id = value ? decode_channel_id(*value) : std::nullopt;
  if (!id) return ArgumentProblem{"progress", value ? "expected a progress channel" : "missing value"};
  return std::make_shared<ProgressChannel>(shell, *id);
}

template <class Args>
Decoded<Args> progress_only(const Json& args, ShellServices& shell) {
  auto channel = decode_channel(args, shell);
  if (auto* problem = std::get_if<ArgumentProblem>(&channel)) return std::move(*problem);
  return Args{std::get<0>(std::move(channel))};
}

Decoded<OpenMovieArgs> decode_open_movie(const Json& args, ShellServices&) {
  OpenMovieArgs decoded;
  if (const Json* value = find_argument(args, "droppedPath"); value && !value->is_null()) {
    if (!value->is_string()) return ArgumentProblem{"droppedPath", "expected a path text"};
    decoded.dropped_path = value->get<std::string>();
  }
  return decoded;
}

Decoded<ScanMovieArgs> decode_scan_movie(const Json& args, ShellServices& shell) {
  const Json* method = find_argument(args, "method");
  const auto parsed = method ? qc_engine::scan::parse_scan_method(*method) : std::nullopt;
  if (!parsed) {
    return ArgumentProblem{"method", !method ? "missing value"
                                             : "expected one of \"automatic\", \"builtIn\", \"compatibility\", got " +
                                                   qc_engine::to_json_text(*method)};
  }
  auto channel = decode_channel(args, shell);
  if (auto* problem = std::get_if<ArgumentProblem>(&channel)) return std::move(*problem);
  return ScanMovieArgs{*parsed, std::get<0>(std::move(channel))};
}

Decoded<SaveReviewArgs> decode_save_review(const Json& args, ShellServices&) {
  const Json* value = find_argument(args, "markdown");
  if (!value || !value->is_string()) return ArgumentProblem{"markdown", value ? "expected a text" : "missing value"};
  return SaveReviewArgs{value->get<std::string>()};
}

void reply_cancel_scan(Context& context, Responder respond) { respond(Reply::of(cancel_scan(context.session))); }

void reply_cancel_playback_preparation(Context& context, Responder respond) {
  cancel_playback_preparation(context.session);
  respond(Reply::none());
}

void reply_update_channel_ready(Context& context, Responder respond) {
  respond(Reply::of(update_channel_ready(context.shell.component_settings())));
}

void reply_open_ffmpeg_install_help(Context& context, Responder respond) {
  open_ffmpeg_install_help(context.shell, [respond = std::move(respond)](const qc_engine::Status& opened) {
    respond(opened ? Reply::none() : Reply::failure(opened.error()));
  });
}

// The ten commands; the page reaches the host through these names only.
const std::vector<Command>& commands() {
  static const std::vector<Command> table = {
      long_command("open_movie", decode_open_movie, &LongCommands::open_movie),
      long_command("inspect_samples", no_arguments<InspectSamplesArgs>, &LongCommands::inspect_samples),
      long_command("scan_movie", decode_scan_movie, &LongCommands::scan_movie),
      long_command("identify_movie", progress_only<IdentifyMovieArgs>, &LongCommands::identify_movie),
      long_command("prepare_playback", progress_only<PreparePlaybackArgs>, &LongCommands::prepare_playback),
      long_command("save_review", decode_save_review, &LongCommands::save_review),
      short_command("cancel_scan", reply_cancel_scan),
      short_command("cancel_playback_preparation", reply_cancel_playback_preparation),
      short_command("update_channel_ready", reply_update_channel_ready),
      short_command("open_ffmpeg_install_help", reply_open_ffmpeg_install_help),
  };
  return table;
}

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
  for (const auto& command : commands()) names.push_back(command.name);
  return names;
}

bool Dispatcher::dispatch_command(std::string_view name, const Json& args, Responder respond) {
  const auto& table = commands();
  const auto command = std::find_if(table.begin(), table.end(), [&](const Command& c) { return c.name == name; });
  if (command == table.end()) return false;
  Context context{session_, shell_, pool_, commands_};
  command->run(context, args, logged(command->name, std::move(respond)));
  return true;
}

}  // namespace moravel_qc
