#include "shell/app_shell.hpp"

#include <glib-unix.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <cstdio>

#include "bridge/page_message.hpp"
#include "bridge/pushes.hpp"
#include "playback/playback_copies.hpp"
#include "qc_engine/text.hpp"
#include "shell/file_dialog.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/help_menu.hpp"
#include "shell/main_thread.hpp"
#include "shell/message_bounds.hpp"
#include "shell/present_window.hpp"
#include "shell/url_opener.hpp"

namespace moravel_qc {

using qc_engine::Json;

namespace {

// How long progress waits for more to go with it. The engine reports pictures at most every
// 200 ms; the audio pass reports every quarter second of sound, hundreds a second. Each batch
// costs the web process a call and a render, and the host a redraw, all taken from the scan:
// at 50 ms the window spent 0.13 s more of the processor on a 5 s scan.
constexpr guint kProgressBatchMs = 200;

// WebKit hands back its caches and the free memory of its allocators only under memory
// pressure, which by default begins at a third of the machine's memory (up to 3 GB), far above
// what this one page uses. With a limit sized for the page, its handler releases them at each
// check once the process passes a third of it (about 100 MB); the strict level, which also
// drops compiled script, only near it. WebKit judges that by its own footprint figure, which
// mostly stays below 100 MB here, so the growth of 1-2 MiB a movie while playing remains.
// Each check reads the process's whole memory map on the page's thread (about 40 ms), and each
// release hands back the paused picture's copy (33 MB at 2160p), which its next repaint faults
// back in (about 100 ms): checked every 5 s, a third to a half of 2160p reports painted late.
constexpr guint kWebMemoryLimitMiB = 300;
constexpr double kWebStrictShare = 0.95;
constexpr double kWebMemoryPollSeconds = 15;

// Under automation only: lets the end-to-end tests read what the page reported.
constexpr const char* kConsoleWatch = R"(
window.__qcConsoleErrors = [];
for (const level of ["error", "warn"]) {
  const original = console[level].bind(console);
  console[level] = (...args) => { window.__qcConsoleErrors.push(level + ": " + args.map(String).join(" ")); original(...args); };
}
window.addEventListener("error", (e) => window.__qcConsoleErrors.push("error: " + e.message));
document.addEventListener("securitypolicyviolation", (e) =>
  window.__qcConsoleErrors.push("policy: " + e.violatedDirective + " " + e.blockedURI));
)";

// A page message's reply, kept from the message until the answer reaches the page.
struct PendingReply {
  GHeld<WebKitScriptMessageReply, webkit_script_message_reply_unref> reply;
  GObjectPtr<JSCContext> context;
};

// The first answer takes the reply, to free it on the main thread once returned. A command that
// never answers keeps it: WebKit answers a reply let go unanswered with undefined.
class ReplyOnce {
 public:
  explicit ReplyOnce(std::unique_ptr<PendingReply> pending) : pending_(std::move(pending)) {}
  ~ReplyOnce() { static_cast<void>(pending_.release()); }
  ReplyOnce(const ReplyOnce&) = delete;
  ReplyOnce& operator=(const ReplyOnce&) = delete;

  std::unique_ptr<PendingReply> take() { return answered_.exchange(true) ? nullptr : std::move(pending_); }

 private:
  std::atomic<bool> answered_{false};
  std::unique_ptr<PendingReply> pending_;
};

std::string cache_folder() {
  return GText(g_build_filename(g_get_user_cache_dir(), "moravel-qc", "webkit", nullptr)).get();
}

// Main thread.
void return_reply(const PendingReply& pending, bool is_error, const std::string& text) {
  if (is_error) {
    webkit_script_message_reply_return_error_message(pending.reply.get(), text.c_str());
  } else {
    // The reply goes as its JSON text, which the page parses: WebKit carries one string at
    // once, where a value is copied member by member into the web process (about 200 ms for
    // a report with 3,000 findings, against a few for the text).
    GObjectPtr<JSCValue> json(jsc_value_new_string(pending.context.get(), text.c_str()));
    webkit_script_message_reply_return_value(pending.reply.get(), json.get());
  }
}

GtkWidget* refuse_new_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void quit_on_close(WebKitWebView*, gpointer) { AppShell::quit(); }

void quit_on_destroy(GtkWidget*, gpointer) { AppShell::quit(); }

void delete_text(gpointer text) { delete static_cast<std::string*>(text); }

void finish_with_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* text) {
  const GErrorHeld error(g_error_new_literal(G_IO_ERROR, code, text));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

void pass_to_page(WebKitWebView* view, const char* script, const std::string& json_text) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "m", g_variant_new_string(json_text.c_str()));
  webkit_web_view_call_async_javascript_function(view, script, -1, g_variant_builder_end(&args), nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
}

}  // namespace

std::string application_data_folder() {
  return GText(g_build_filename(g_get_user_data_dir(), "moravel-qc", nullptr)).get();
}

std::string web_view_data_folder() {
  return GText(g_build_filename(application_data_folder().c_str(), "webkit", nullptr)).get();
}

AppShell::AppShell(const Manifest& manifest, ShellOptions options)
    : manifest_(manifest), options_(std::move(options)) {}

std::string AppShell::page_origin() const {
  return manifest_.dev_url.empty() ? std::string(kPageOrigin) : origin_of(manifest_.dev_url);
}

void AppShell::quit() {
  std::fflush(stdout);
  std::fflush(stderr);
  // A running scan or the playback copy are left as they are, and their FFmpeg dies with us;
  // only the half-written copy must not stay behind.
  remove_copies_in_progress();
  _exit(0);
}

qc_engine::Status AppShell::build(PageBridge& bridge, DroppedPaths& dropped, ChannelTable& channels) {
  bridge_ = &bridge;
  channels_ = &channels;
  drops_ = std::make_unique<DropTarget>(dropped, [this](std::string json_text) { push(std::move(json_text)); });

  if (auto made = make_context(); !made) return made;
  if (auto made = make_view(); !made) return made;
  if (auto made = make_window(); !made) return made;

  window_open_ = true;
  const std::string start =
      manifest_.dev_url.empty() ? std::string(kPageOrigin) + "/" + manifest_.window.page : manifest_.dev_url;
  webkit_web_view_load_uri(view_, start.c_str());
  gtk_widget_show_all(window_);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  return qc_engine::success();
}

qc_engine::Status AppShell::make_context() {
  const std::string data = web_view_data_folder(), cache = cache_folder();
  auto data_manager = take_object(webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                  "base-cache-directory", cache.c_str(), nullptr));
  // The web process starts with the page's load below; the host's own children and requests keep
  // the user's environment.
  web_process_environment_.apply();
  GHeld<WebKitMemoryPressureSettings, webkit_memory_pressure_settings_free> pressure(
      webkit_memory_pressure_settings_new());
  webkit_memory_pressure_settings_set_memory_limit(pressure.get(), kWebMemoryLimitMiB);
  webkit_memory_pressure_settings_set_strict_threshold(pressure.get(), kWebStrictShare);
  webkit_memory_pressure_settings_set_poll_interval(pressure.get(), kWebMemoryPollSeconds);
  context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data_manager.get(),
                                             "memory-pressure-settings", pressure.get(), nullptr));
  if (!context_) return qc_engine::fail("the web view's context could not be made");
  // Every page file is in memory already; no page cache is worth keeping.
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  const std::string scheme(kPageScheme);
  webkit_web_context_register_uri_scheme(context_, scheme.c_str(), on_page_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }
  return qc_engine::success();
}

qc_engine::Status AppShell::make_view() {
  auto content = take_object(webkit_user_content_manager_new());
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), "qc", nullptr))
    return qc_engine::fail("the page's message handler could not be registered");
  g_signal_connect(content.get(), "script-message-with-reply-received::qc", G_CALLBACK(on_script_message_received),
                   this);
  if (options_.automation) {
    GHeld<WebKitUserScript, webkit_user_script_unref> watch(
        webkit_user_script_new(kConsoleWatch, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content.get(), watch.get());
  }

  auto settings = take_object(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), !manifest_.dev_url.empty());
  // One local page: composited layers buy nothing here and cost the web process ~85 MiB.
  webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                       content.get(), "settings", settings.get(), "is-controlled-by-automation",
                                       options_.automation ? TRUE : FALSE, nullptr));
  if (!view_) return qc_engine::fail("the web view could not be made");

  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(refuse_new_view), nullptr);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "close", G_CALLBACK(quit_on_close), nullptr);
  return qc_engine::success();
}

qc_engine::Status AppShell::make_window() {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window_) return qc_engine::fail("the window could not be made");
  gtk_window_set_title(GTK_WINDOW(window_), manifest_.window.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), manifest_.window.width, manifest_.window.height);
  GdkGeometry hints{};
  hints.min_width = manifest_.window.min_width;
  hints.min_height = manifest_.window.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (manifest_.window_icon_rgba.size() == 32 * 32 * 4) {
    const auto& rgba = manifest_.window_icon_rgba;
    GHeld<GBytes, g_bytes_unref> pixels(g_bytes_new(rgba.data(), rgba.size()));
    auto icon = take_object(gdk_pixbuf_new_from_bytes(pixels.get(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4));
    gtk_window_set_icon(GTK_WINDOW(window_), icon.get());
  }
  g_signal_connect(window_, "destroy", G_CALLBACK(quit_on_destroy), nullptr);

  auto menu = build_menu(default_menu_bar(quit), *this, diagnostics_);
  if (!menu) return menu.failure();
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  menu_bar_ = *menu;
  gtk_box_pack_start(GTK_BOX(box), menu_bar_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view_), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_), box);
  drops_->attach(window_, GTK_WIDGET(view_));
  return qc_engine::success();
}

void AppShell::on_page_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<AppShell*>(self)->serve_page_file(request);
}

gboolean AppShell::on_script_message_received(WebKitUserContentManager*, JSCValue* value,
                                              WebKitScriptMessageReply* reply, gpointer self) {
  static_cast<AppShell*>(self)->on_script_message(value, reply);
  return TRUE;
}

void AppShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  GHeld<WebKitApplicationInfo, webkit_application_info_unref> info(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), "moravel_qc");
  webkit_automation_session_set_application_info(session, info.get());
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), self);
}

WebKitWebView* AppShell::on_automation_view(WebKitAutomationSession*, gpointer self) {
  return static_cast<AppShell*>(self)->view_;
}

// Only the page's own origin loads; no window is opened for the page.
gboolean AppShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer self) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (origin_of(uri ? uri : "") != static_cast<AppShell*>(self)->page_origin()) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

void AppShell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* shell = static_cast<AppShell*>(self);
  if (event == WEBKIT_LOAD_STARTED) shell->bridge_->begin_page_load();
  if (event == WEBKIT_LOAD_FINISHED) shell->web_process_environment_.restore();
  if (event == WEBKIT_LOAD_FINISHED && shell->options_.automation) shell->log_first_paint();
}

void AppShell::answer_later_launches(InstanceClaim& instance) {
  if (instance.listener() < 0) return;
  instance_ = &instance;
  g_unix_fd_add(instance.listener(), G_IO_IN, on_later_launch, this);
}

gboolean AppShell::on_later_launch(gint, GIOCondition, gpointer self) {
  auto* shell = static_cast<AppShell*>(self);
  if (shell->instance_->take_requests() > 0) shell->come_forward();
  return G_SOURCE_CONTINUE;
}

void AppShell::come_forward() {
  if (!window_) return;
  present_window(window_);
  if (options_.automation) options_.answers.log("raised", "window", manifest_.window.label);
}

void AppShell::serve_page_file(WebKitURISchemeRequest* request) {
  if (webkit_uri_scheme_request_get_web_view(request) != view_)
    return finish_with_error(request, G_IO_ERROR_PERMISSION_DENIED, "Not this window's page.");
  const EmbeddedFile* file = find_page_file(manifest_, webkit_uri_scheme_request_get_path(request));
  if (!file) return finish_with_error(request, G_IO_ERROR_NOT_FOUND, "No such page file.");
  auto body = brotli_decompress(file->brotli);
  if (!body) return finish_with_error(request, G_IO_ERROR_INVALID_DATA, body.error().c_str());

  auto* owned = new std::string(std::move(*body));
  const size_t size = owned->size();
  GHeld<GBytes, g_bytes_unref> bytes(g_bytes_new_with_free_func(owned->data(), size, delete_text, owned));
  auto stream = take_object(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = take_object(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", std::string(file->mime).c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", manifest_.policy.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void AppShell::on_script_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  const auto excess = excess_of(value);
  GText text(excess ? nullptr : jsc_value_to_json(value, 0));
  qc_engine::Result<Json> message = qc_engine::fail("");
  if (excess) {
    message = qc_engine::fail(refusal_text(*excess));
  } else if (text) {
    message = read_page_message(text.get());
  } else {
    // The page's JSON writer gave up (a value too deep for its stack, for one).
    JSCContext* context = jsc_value_get_context(value);
    JSCException* exception = jsc_context_get_exception(context);
    std::string why = exception ? jsc_exception_get_message(exception) : "it has no JSON form";
    if (why.empty() || why.back() != '.') why += '.';
    message = qc_engine::fail("The page sent a message that could not be read: " + why);
    jsc_context_clear_exception(context);
  }

  auto once = std::make_shared<ReplyOnce>(std::make_unique<PendingReply>(
      decltype(PendingReply::reply)(webkit_script_message_reply_ref(reply)), ref_object(jsc_value_get_context(value))));
  Responder respond = [this, once](Reply r) {
    std::shared_ptr<PendingReply> pending = once->take();
    if (!pending) return;
    // Written here, off the main thread. The engine's writer replaces bytes that are not UTF-8;
    // it never throws.
    std::string text = r.is_error ? qc_engine::lossy_utf8(r.error) : qc_engine::to_json_text(r.value);
    // Moved, never copied: the main thread's task holds the only reference, and frees it there.
    run_on_main([this, pending = std::move(pending), is_error = r.is_error, text = std::move(text)] {
      push_queued_progress();  // a command's progress reaches the page before its reply
      return_reply(*pending, is_error, text);
    });
  };
  if (!message) {
    respond(Reply::failure(message.error()));
    return;
  }
  const char* uri = webkit_web_view_get_uri(view_);
  // Under automation only: the tests choose native menu items, which WebDriver cannot reach.
  if (const auto id = options_.automation ? automation_menu_id(*message) : std::nullopt) {
    GtkWidget* item = menu_bar_ && !id->empty() ? find_menu_item(menu_bar_, id->c_str()) : nullptr;
    if (item) gtk_menu_item_activate(GTK_MENU_ITEM(item));
    respond(item ? Reply::none() : Reply::failure("no such menu item"));
    return;
  }
  bridge_->handle(*message, Caller{manifest_.window.label, uri ? uri : ""}, std::move(respond));
}

void AppShell::log_first_paint() {
  // The wall-clock time of the second frame after the load, for the start-up benchmark.
  webkit_web_view_call_async_javascript_function(
      view_,
      "return await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => "
      "done(String(performance.timeOrigin + performance.now())))));",
      -1, nullptr, nullptr, nullptr, nullptr, on_first_paint, this);
}

void AppShell::on_first_paint(GObject* view, GAsyncResult* result, gpointer self) {
  GObjectPtr<JSCValue> value(
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr));
  if (!value) return;
  GText text(jsc_value_to_string(value.get()));
  static_cast<AppShell*>(self)->options_.answers.log("painted", "epochMs", text ? text.get() : "");
}

void AppShell::push(std::string json_text) {
  if (!view_) return;
  pass_to_page(view_, "window.__qcShell && window.__qcShell.push(JSON.parse(m));", json_text);
}

void AppShell::push_update(uint64_t page_load, uint64_t rid, qc_engine::Json event) {
  run_on_main([this, page_load, text = update_push(rid, event)] {
    if (bridge_ && bridge_->page_load() == page_load) push(text);
  });
}

qc_engine::Status AppShell::emit_to_main(const std::string& event) {
  if (!window_open_) return qc_engine::fail("the window main is not open");
  run_on_main([this, text = event_push(event)] { push(text); });
  return qc_engine::success();
}

bool AppShell::send_progress(uint64_t channel, uint64_t index, const std::string& json_text) {
  if (!window_open_ || !bridge_) return false;
  const uint64_t load = bridge_->page_load();
  const auto page_channel = bridge_->progress_target(channel);
  if (!page_channel) return false;
  // One call into the page per batch rather than per message: a scan sends thousands, and each
  // call costs the web process far more than the page's handling of it.
  if (progress_pushes_.add(load, channel_push(*page_channel, index, json_text)))
    g_timeout_add(kProgressBatchMs, on_progress_batch, this);
  return true;
}

gboolean AppShell::on_progress_batch(gpointer self) {
  static_cast<AppShell*>(self)->push_queued_progress();
  return G_SOURCE_REMOVE;
}

void AppShell::push_queued_progress() {
  if (!bridge_) return;
  const std::string batch = progress_pushes_.take(bridge_->page_load());
  if (!view_ || batch.empty()) return;
  pass_to_page(view_, "if (window.__qcShell) for (const one of JSON.parse(m)) window.__qcShell.push(one);", batch);
}

void AppShell::show_message(const std::string& title, const std::string& text) {
  if (options_.automation) {
    options_.answers.log("message", "title", title, "text", text);
    return;
  }
  run_on_main([this, title, text] {
    GtkWidget* box = gtk_message_dialog_new(window_ ? GTK_WINDOW(window_) : nullptr, GTK_DIALOG_DESTROY_WITH_PARENT,
                                            GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(box), title.c_str());
    g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(box);
  });
}

void AppShell::open_url(const std::string& url, Opened done) {
  if (options_.automation) {
    options_.answers.log("url", "url", url);
    return done(qc_engine::success());
  }
  open_uri(window_ ? GTK_WINDOW(window_) : nullptr, url, std::move(done));
}

qc_engine::Result<std::optional<std::string>> AppShell::choose_file_to_open(const FileDialog& dialog) {
  return choose_file(dialog, false);
}

qc_engine::Result<std::optional<std::string>> AppShell::choose_file_to_save(const FileDialog& dialog) {
  return choose_file(dialog, true);
}

qc_engine::Result<std::optional<std::string>> AppShell::choose_file(const FileDialog& dialog, bool save) {
  if (options_.automation) return save ? options_.answers.save_answer : options_.answers.open_answer;
  return run_file_dialog(window_ ? GTK_WINDOW(window_) : nullptr, dialog, save);
}

}  // namespace moravel_qc
