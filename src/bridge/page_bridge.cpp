#include "bridge/page_bridge.hpp"

#include "ascii_case.hpp"
#include "bridge/page_message.hpp"

namespace moravel_qc {

using qc_engine::Json;

std::string origin_of(std::string_view uri) {
  const auto scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return {};
  const auto host_end = uri.find_first_of("/?#", scheme_end + 3);
  return ascii_lowercase(uri.substr(0, host_end == std::string_view::npos ? uri.size() : host_end));
}

namespace {

// A message too deep to walk: the argument error when an argument of a named command is the
// deep part, else a sentence of the bridge's own.
std::string too_deep(const Json& message) {
  const std::string* kind = text_field(message, "kind");
  const std::string* command = text_field(message, "command");
  const auto args = message.is_object() ? message.find("args") : message.end();
  if (kind && *kind == "invoke" && command && args != message.end() && args->is_object()) {
    // The message and its arguments are the first two levels.
    for (const auto& [key, value] : args->items())
      if (nested_deeper_than(value, kMaxMessageDepth - 2))
        return argument_error(*command, key, "nested deeper than " + std::to_string(kMaxMessageDepth) + " levels");
  }
  return "The page sent a message nested deeper than " + std::to_string(kMaxMessageDepth) + " levels.";
}

}  // namespace

void PageBridge::begin_page_load() {
  const uint64_t load = ++load_;
  channels_.end_loads_before(load);
  std::lock_guard lock(listen_mutex_);
  listened_.clear();
}

bool PageBridge::listening(const std::string& event) {
  std::lock_guard lock(listen_mutex_);
  return listened_.contains(event);
}

void PageBridge::handle(const Json& message, const Caller& caller, Responder respond) {
  if (caller.window_label != "main" || origin_of(caller.page_uri) != hooks_.page_origin) {
    respond(Reply::failure(
        "Moravel QC answers only its own page in the window main; refused a call from " +
        (origin_of(caller.page_uri).empty() ? std::string("an unknown page") : origin_of(caller.page_uri)) + "."));
    return;
  }
  if (nested_deeper_than(message, kMaxMessageDepth)) {
    respond(Reply::failure(too_deep(message)));
    return;
  }
  const std::string* kind = text_field(message, "kind");
  if (!kind) {
    respond(Reply::failure("The page sent a message without a kind."));
    return;
  }

  if (*kind == "invoke") {
    const std::string* command = text_field(message, "command");
    if (!command) {
      respond(Reply::failure("The page invoked a command without a name."));
      return;
    }
    Json args = message.value("args", Json::object());
    const uint64_t load = load_.load();
    rewrite_channels(args, [&](uint64_t page_channel) { return channels_.open(load, page_channel); });
    // The page names a dropped file by the text it was given; the command gets the file's bytes.
    // No other command reads this key.
    if (args.is_object()) {
      if (auto dropped = args.find("droppedPath"); dropped != args.end() && dropped->is_string())
        *dropped = dropped_.resolve(dropped->get<std::string>());
    }
    if (!dispatcher_.dispatch_command(*command, args, respond))
      respond(Reply::failure("command " + *command + " not found"));
  } else if (*kind == "listen" || *kind == "unlisten") {
    const std::string* event = text_field(message, "event");
    if (!event) {
      respond(Reply::failure("The page asked to " + *kind + " without an event name."));
      return;
    }
    std::lock_guard lock(listen_mutex_);
    if (*kind == "listen")
      listened_.insert(*event);
    else
      listened_.erase(*event);
    respond(Reply::none());
  } else if (*kind == "appVersion") {
    respond(Reply::of(hooks_.app_version));
  } else if (*kind == "mediaUrl") {
    const std::string* key = text_field(message, "key");
    if (!key) {
      respond(Reply::failure("The page asked for a media address without a key."));
      return;
    }
    const auto url = hooks_.media_url
                         ? hooks_.media_url(*key)
                         : qc_engine::Result<std::string>(qc_engine::fail("The movie server is not running."));
    respond(Reply::from(url));
  } else if (*kind == "storageCheck") {
    if (!hooks_.check_storage) {
      respond(Reply::failure("The data folder cannot be checked."));
      return;
    }
    hooks_.check_storage([respond](bool held) { respond(Reply::of(held)); });
  } else if (*kind == "updaterCheck") {
    updater_.check(message, [respond](qc_engine::Result<Json> found) { respond(Reply::from(found)); });
  } else if (*kind == "updaterInstall") {
    const auto load = page_load();
    auto push = [this, load](uint64_t rid, Json event) {
      if (hooks_.push_update) hooks_.push_update(load, rid, std::move(event));
    };
    updater_.install(message, push, [respond](qc_engine::Result<Json> done) { respond(Reply::from(done)); });
  } else if (*kind == "resourceClose") {
    respond(Reply::from(updater_.close(message)));
  } else if (*kind == "restart") {
    const auto restarted =
        hooks_.restart ? hooks_.restart() : qc_engine::Status(qc_engine::fail("Restart is not available."));
    // Only a failed restart comes back.
    respond(restarted ? Reply::none() : Reply::failure(restarted.error()));
  } else {
    respond(Reply::failure("The page sent an unknown message kind: " + *kind));
  }
}

}  // namespace moravel_qc
