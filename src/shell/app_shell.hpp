#pragma once
// The window "main": its web view, the page's origin, the bridge and the native services.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <string>

#include "automation.hpp"
#include "bridge/page_bridge.hpp"
#include "bridge/push_queue.hpp"
#include "commands/shell_services.hpp"
#include "manifest/manifest.hpp"
#include "shell/drop_target.hpp"
#include "shell/print_stream.hpp"
#include "shell/web_process_environment.hpp"
#include "single_instance.hpp"

namespace moravel_qc {

// The application's own folder under the user's data folder; the web view's storage lives in it.
std::string application_data_folder();
// Where the web view keeps its storage, inside the application's folder.
std::string web_view_data_folder();

struct ShellOptions {
  bool automation = false;
  AutomationAnswers answers;
};

class AppShell : public ShellServices {
 public:
  AppShell(const Manifest& manifest, ShellOptions options);
  ~AppShell() override = default;

  // Makes the window, its menu and its web view, and loads the page. Main thread.
  qc_engine::Status build(PageBridge& bridge, DroppedPaths& dropped, ChannelTable& channels);

  qc_engine::Result<std::optional<std::string>> choose_file_to_open(const FileDialog& dialog) override;
  qc_engine::Result<std::optional<std::string>> choose_file_to_save(const FileDialog& dialog) override;
  void show_message(const std::string& title, const std::string& text) override;
  void open_url(const std::string& url, Opened done) override;
  qc_engine::Status emit_to_main(const std::string& event) override;
  bool send_progress(uint64_t channel, uint64_t index, const std::string& json_text) override;
  std::string app_version() override { return manifest_.package.version; }
  qc_engine::Json component_settings() override { return manifest_.component_settings; }

  // The origin the bridge answers: the embedded page's, or the development server's.
  std::string page_origin() const;

  // An install event of the updater; from any thread, dropped when the page load that asked
  // has ended.
  void push_update(uint64_t page_load, uint64_t rid, qc_engine::Json event);

  // A later launch on the same data folder brings this window forward. Main thread, after build.
  void answer_later_launches(InstanceClaim& instance);

  // Ends the process from inside the event loop; nothing is torn down.
  [[noreturn]] static void quit();

 private:
  qc_engine::Status make_context();
  qc_engine::Status make_view();
  qc_engine::Status make_window();
  qc_engine::Result<std::optional<std::string>> choose_file(const FileDialog& dialog, bool save);
  void push(std::string json_text);  // main thread
  void push_queued_progress();       // main thread
  void log_first_paint();
  void serve_page_file(WebKitURISchemeRequest* request);
  void on_script_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void come_forward();

  // Signal and source callbacks; self is the shell.
  static void on_page_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_script_message_received(WebKitUserContentManager*, JSCValue* value,
                                             WebKitScriptMessageReply* reply, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_first_paint(GObject* view, GAsyncResult* result, gpointer self);
  static gboolean on_progress_batch(gpointer self);
  static gboolean on_later_launch(gint, GIOCondition, gpointer self);

  const Manifest& manifest_;
  ShellOptions options_;
  PageBridge* bridge_ = nullptr;
  ChannelTable* channels_ = nullptr;
  GtkWidget* window_ = nullptr;
  GtkWidget* menu_bar_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  std::atomic<bool> window_open_{false};
  InstanceClaim* instance_ = nullptr;
  PushQueue progress_pushes_;
  WebProcessEnvironment web_process_environment_;
  std::unique_ptr<DropTarget> drops_;
  // The Help menu's failures, for the terminal.
  PrintErrStream diagnostics_;
};

}  // namespace moravel_qc
