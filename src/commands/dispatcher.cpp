#include "commands/dispatcher.hpp"

#include <exception>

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

// One code point of valid UTF-8 (no surrogates, no overlong forms); none when invalid.
std::optional<char32_t> next_code_point(std::string_view& s) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(0);
  size_t extra = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (lead < 0x80) {
    s.remove_prefix(1);
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    extra = 1, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, cp = lead & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (s.size() <= extra) return std::nullopt;
  for (size_t i = 1; i <= extra; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (byte(i) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  s.remove_prefix(extra + 1);
  return cp;
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

}  // namespace

bool is_blank(std::string_view utf8) {
  while (!utf8.empty()) {
    const auto cp = next_code_point(utf8);
    if (!cp || !is_white_space(*cp)) return false;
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

template <class Args>
void Dispatcher::start(std::string_view name, const std::function<Reply(Args)>& body, Args args,
                       std::shared_ptr<ProgressChannel> progress, Responder respond) {
  pool_.post([name = std::string(name), body, args = std::move(args), progress = std::move(progress),
              respond = std::move(respond)]() mutable {
    Reply reply;
    if (!body) {
      reply = Reply::failure("The command " + name + " is not available.");
    } else {
      try {
        reply = body(std::move(args));
      } catch (...) {
        // Bodies turn their own crashes into texts; this only keeps the one-reply promise.
        reply = Reply::failure("The command " + name + " stopped unexpectedly: " +
                               describe_current_exception());
      }
    }
    if (progress) progress->close();
    respond(std::move(reply));
  });
}

bool Dispatcher::dispatch_command(std::string_view name, const Json& args, Responder respond) {
  // Decodes the progress channel argument, or replies the argument error.
  const auto channel = [&](std::shared_ptr<ProgressChannel>& out) {
    const Json* value = find_argument(args, "progress");
    const auto id = value ? decode_channel_id(*value) : std::nullopt;
    if (!id) {
      respond(Reply::failure(argument_error(name, "progress",
                                            value ? "expected a progress channel" : "missing value")));
      return false;
    }
    out = std::make_shared<ProgressChannel>(shell_, *id);
    return true;
  };

  if (name == "open_movie") {
    OpenMovieArgs decoded;
    if (const Json* value = find_argument(args, "droppedPath"); value && !value->is_null()) {
      if (!value->is_string()) {
        respond(Reply::failure(argument_error(name, "droppedPath", "expected a path text")));
        return true;
      }
      decoded.dropped_path = value->get<std::string>();
    }
    start(name, commands_.open_movie, std::move(decoded), nullptr, std::move(respond));
  } else if (name == "inspect_samples") {
    start(name, commands_.inspect_samples, InspectSamplesArgs{}, nullptr, std::move(respond));
  } else if (name == "scan_movie") {
    ScanMovieArgs decoded;
    const Json* method = find_argument(args, "method");
    const auto parsed = method ? qc_engine::scan::parse_scan_method(*method) : std::nullopt;
    if (!parsed) {
      respond(Reply::failure(argument_error(
          name, "method",
          !method ? "missing value"
                  : "expected one of \"automatic\", \"builtIn\", \"compatibility\", got " +
                        qc_engine::to_json_text(*method))));
      return true;
    }
    decoded.method = *parsed;
    if (!channel(decoded.progress)) return true;
    auto progress = decoded.progress;
    start(name, commands_.scan_movie, std::move(decoded), std::move(progress), std::move(respond));
  } else if (name == "identify_movie") {
    IdentifyMovieArgs decoded;
    if (!channel(decoded.progress)) return true;
    auto progress = decoded.progress;
    start(name, commands_.identify_movie, std::move(decoded), std::move(progress), std::move(respond));
  } else if (name == "prepare_playback") {
    PreparePlaybackArgs decoded;
    if (!channel(decoded.progress)) return true;
    auto progress = decoded.progress;
    start(name, commands_.prepare_playback, std::move(decoded), std::move(progress),
          std::move(respond));
  } else if (name == "save_review") {
    const Json* value = find_argument(args, "markdown");
    if (!value || !value->is_string()) {
      respond(Reply::failure(argument_error(name, "markdown", value ? "expected a text" : "missing value")));
      return true;
    }
    start(name, commands_.save_review, SaveReviewArgs{value->get<std::string>()}, nullptr,
          std::move(respond));
  } else if (name == "cancel_scan") {
    respond(Reply::of(cancel_scan(session_)));
  } else if (name == "cancel_playback_preparation") {
    cancel_playback_preparation(session_);
    respond(Reply::none());
  } else if (name == "update_channel_ready") {
    respond(Reply::of(update_channel_ready(shell_.component_settings())));
  } else if (name == "open_ffmpeg_install_help") {
    open_ffmpeg_install_help(shell_, [respond = std::move(respond)](const qc_engine::Status& opened) {
      respond(opened ? Reply::none() : Reply::failure(opened.error()));
    });
  } else {
    return false;
  }
  return true;
}

}  // namespace moravel_qc
