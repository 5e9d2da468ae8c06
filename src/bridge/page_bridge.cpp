/*
 * Refuses any message unless it came from the window labelled main, on the application's own
 * origin, and nests within the depth limit. Other messages are dispatched by their kind through
 * one table of member handlers. Each handler sends one reply through the responder, possibly later
 * and from another thread. Page loads are counted atomically: a new load forgets the old load's
 * channels and the events it listened to. Install pushes carry the load that asked for them.
 */
#include "bridge/page_bridge.hpp"

#include <algorithm>

#include "ascii_case.hpp"
#include "bridge/page_message.hpp"

namespace moravel_qc {

using qc_engine::Json;

std::string origin_of(std::string_view uri) {
  const auto scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return {};
  // The host ends at the first slash, question mark or hash after the scheme, so a port or user
  // info stays in the origin.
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
  // Arguments are checked in key order, and the first one that is too deep names the error. A
  // non-invoke message, or one deep outside its arguments, gets the general sentence.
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
  // load_ is atomic, so page_load and progress_target on other threads see the new load at once.
  // Channel entries of every older load are then erased in one pass.
  const uint64_t load = ++load_;
  channels_.end_loads_before(load);
  std::lock_guard lock(listen_mutex_);
  // Listeners belong to one document: the new page must listen again before listening() reports
  // its events.
  listened_.clear();
}

bool PageBridge::listening(const std::string& event) {
  std::lock_guard lock(listen_mutex_);
  return listened_.contains(event);
}

void PageBridge::handle(const Json& message, const Caller& caller, Responder respond) {
  // The check uses the page address at the time the message arrived. A message from another
  // window, or from a page that navigated away, fails with its origin named, or "an unknown page"
  // when the address has none.
  if (caller.window_label != "main" || origin_of(caller.page_uri) != hooks_.page_origin) {
    respond(Reply::failure(
        "Moravel QC answers only its own page in the window main; refused a call from " +
        (origin_of(caller.page_uri).empty() ? std::string("an unknown page") : origin_of(caller.page_uri)) + "."));
    return;
  }
  // Depth is checked before any field is read, since later steps copy and walk the message
  // recursively.
  if (nested_deeper_than(message, kMaxMessageDepth)) {
    respond(Reply::failure(too_deep(message)));
    return;
  }
  const std::string* kind = text_field(message, "kind");
  if (!kind) {
    respond(Reply::failure("The page sent a message without a kind."));
    return;
  }

  const auto& kinds = message_kinds();
  // Kinds must match a table name exactly, case included. An unknown kind is answered with its own
  // name.
  const auto found = std::find_if(kinds.begin(), kinds.end(), [&](const MessageKind& k) { return k.name == *kind; });
  if (found == kinds.end()) {
    respond(Reply::failure("The page sent an unknown message kind: " + *kind));
    return;
  }
  (this->*found->handle)(message, std::move(respond));
}

const std::vector<PageBridge::MessageKind>& PageBridge::message_kinds() {
  // Built once, on first use. Dispatch uses only the name; the member lists describe what each
  // kind carries.
  static const std::vector<MessageKind> kinds = {
      {"invoke", {"command", "args"}, &PageBridge::invoke},
      {"listen", {"event"}, &PageBridge::listen},
      {"unlisten", {"event"}, &PageBridge::unlisten},
      {"appVersion", {}, &PageBridge::app_version},
      {"mediaUrl", {"key"}, &PageBridge::media_url},
      {"storageCheck", {}, &PageBridge::storage_check},
      {"updaterCheck", {"timeoutMs"}, &PageBridge::updater_check},
      {"updaterInstall", {"rid"}, &PageBridge::updater_install},
      {"resourceClose", {"rid"}, &PageBridge::resource_close},
      {"restart", {}, &PageBridge::restart},
  };
  return kinds;
}

void PageBridge::invoke(const Json& message, Responder respond) {
  const std::string* command = text_field(message, "command");
  if (!command) {
    respond(Reply::failure("The page invoked a command without a name."));
    return;
  }
  // A missing args member becomes an empty object. Only object arguments get the dropped-path
  // mapping below.
  Json args = message.value("args", Json::object());
  // The load is read once, so every channel in this call is tied to the load current on arrival,
  // even if a new load begins meanwhile.
  const uint64_t load = load_.load();
  rewrite_channels(args, [&](uint64_t page_channel) { return channels_.open(load, page_channel); });
  // The page names a dropped file by the text it was given; the command gets the file's bytes.
  // No other command reads this key.
  if (args.is_object()) {
    if (auto dropped = args.find("droppedPath"); dropped != args.end() && dropped->is_string())
      *dropped = dropped_.resolve(dropped->get<std::string>());
  }
  // When no command has that name, the reply says so.
  if (!dispatcher_.dispatch_command(*command, args, respond))
    respond(Reply::failure("command " + *command + " not found"));
}

namespace {

// The event a listen or unlisten names; none after the reply that says it is missing.
const std::string* event_of(const Json& message, std::string_view kind, const Responder& respond) {
  const std::string* event = text_field(message, "event");
  // A caller given null must return without replying, since this failure is already the reply.
  if (!event) respond(Reply::failure("The page asked to " + std::string(kind) + " without an event name."));
  return event;
}

}  // namespace

void PageBridge::listen(const Json& message, Responder respond) {
  const std::string* event = event_of(message, "listen", respond);
  if (!event) return;
  {
    std::lock_guard lock(listen_mutex_);
    // listened_ is a set: a second listen adds nothing, and a single unlisten removes the event.
    listened_.insert(*event);
  }
  respond(Reply::none());
}

void PageBridge::unlisten(const Json& message, Responder respond) {
  const std::string* event = event_of(message, "unlisten", respond);
  if (!event) return;
  {
    std::lock_guard lock(listen_mutex_);
    // Erasing an event that was never listened to is no error; the reply is still empty.
    listened_.erase(*event);
  }
  respond(Reply::none());
}

void PageBridge::app_version(const Json&, Responder respond) { respond(Reply::of(hooks_.app_version)); }

void PageBridge::media_url(const Json& message, Responder respond) {
  const std::string* key = text_field(message, "key");
  if (!key) {
    respond(Reply::failure("The page asked for a media address without a key."));
    return;
  }
  // Without a media_url hook the movie server counts as not running, and the reply carries that
  // failure.
  const auto url = hooks_.media_url
                       ? hooks_.media_url(*key)
                       : qc_engine::Result<std::string>(qc_engine::fail("The movie server is not running."));
  respond(Reply::from(url));
}

void PageBridge::storage_check(const Json&, Responder respond) {
  if (!hooks_.check_storage) {
    respond(Reply::failure("The data folder cannot be checked."));
    return;
  }
  // respond is copied into the callback, because the answer may arrive on another thread after
  // this handler has returned.
  hooks_.check_storage([respond](bool held) { respond(Reply::of(held)); });
}

void PageBridge::updater_check(const Json& message, Responder respond) {
  // The updater reads its own members from the message. Its result, a value or a failure, becomes
  // the one reply.
  updater_.check(message, [respond](qc_engine::Result<Json> found) { respond(Reply::from(found)); });
}

void PageBridge::updater_install(const Json& message, Responder respond) {
  // The load is captured now, so each install event carries the load that asked, not whichever
  // load is current when the event fires.
  const auto load = page_load();
  // The lambda holds this, so the bridge must outlive the install. The hook is checked on each
  // event because it may be unset.
  auto push = [this, load](uint64_t rid, Json event) {
    if (hooks_.push_update) hooks_.push_update(load, rid, std::move(event));
  };
  updater_.install(message, push, [respond](qc_engine::Result<Json> done) { respond(Reply::from(done)); });
}

void PageBridge::resource_close(const Json& message, Responder respond) {
  // Closing answers at once with the updater's result.
  respond(Reply::from(updater_.close(message)));
}

void PageBridge::restart(const Json&, Responder respond) {
  // A missing restart hook gives a failure, just as a failed restart does.
  const auto restarted =
      hooks_.restart ? hooks_.restart() : qc_engine::Status(qc_engine::fail("Restart is not available."));
  // Only a failed restart comes back.
  respond(restarted ? Reply::none() : Reply::failure(restarted.error()));
}

}  // namespace moravel_qc
