#pragma once
// Every message the page sends through the "qc" handler: who may send it, and where it goes.
#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/channels.hpp"
#include "bridge/dropped_paths.hpp"
#include "bridge/updater.hpp"
#include "commands/dispatcher.hpp"

namespace moravel_qc {

// Where a message came from, as the web view tells it.
struct Caller {
  std::string window_label;
  std::string page_uri;  // the main frame's address when the message arrived
};

struct BridgeHooks {
  std::string app_version;
  std::string page_origin;  // "scheme://host" of the application's own page
  std::function<qc_engine::Result<std::string>(const std::string& key)> media_url;
  std::function<qc_engine::Status()> restart;
  // An install event for the page load that asked for the install; from any thread.
  std::function<void(uint64_t page_load, uint64_t rid, qc_engine::Json event)> push_update;
  // Whether the web view's data folder takes a write; the answer may come from another thread.
  std::function<void(std::function<void(bool)> answer)> check_storage;
};

// The scheme and host of an address, lower-cased ("moravel-qc://app"); empty when it has none.
std::string origin_of(std::string_view uri);

class PageBridge {
 public:
  PageBridge(Dispatcher& dispatcher, ChannelTable& channels, DroppedPaths& dropped, Updater& updater, BridgeHooks hooks)
      : dispatcher_(dispatcher), channels_(channels), dropped_(dropped), updater_(updater), hooks_(std::move(hooks)) {}

  // Main thread. Exactly one reply goes through respond, maybe later and from another thread.
  void handle(const qc_engine::Json& message, const Caller& caller, Responder respond);

  // One kind of message: its name, the members the page sends with it, and its handler.
  struct MessageKind {
    std::string_view name;
    std::vector<std::string_view> members;
    void (PageBridge::*handle)(const qc_engine::Json& message, Responder respond);
  };
  // Every kind handle takes, in one table.
  static const std::vector<MessageKind>& message_kinds();

  // A new document is loading: channels and listeners of the old one end.
  void begin_page_load();
  uint64_t page_load() const { return load_.load(); }
  bool listening(const std::string& event);
  // The page's number of a host channel while its page load lasts; none once it has ended.
  std::optional<uint64_t> progress_target(uint64_t channel) { return channels_.page_channel(channel, load_.load()); }

 private:
  void invoke(const qc_engine::Json& message, Responder respond);
  void listen(const qc_engine::Json& message, Responder respond);
  void unlisten(const qc_engine::Json& message, Responder respond);
  void app_version(const qc_engine::Json& message, Responder respond);
  void media_url(const qc_engine::Json& message, Responder respond);
  void storage_check(const qc_engine::Json& message, Responder respond);
  void updater_check(const qc_engine::Json& message, Responder respond);
  void updater_install(const qc_engine::Json& message, Responder respond);
  void resource_close(const qc_engine::Json& message, Responder respond);
  void restart(const qc_engine::Json& message, Responder respond);

  Dispatcher& dispatcher_;
  ChannelTable& channels_;
  DroppedPaths& dropped_;
  Updater& updater_;
  BridgeHooks hooks_;
  std::atomic<uint64_t> load_{1};
  std::mutex listen_mutex_;
  std::set<std::string> listened_;
};

}  // namespace moravel_qc
