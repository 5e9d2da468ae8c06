// Moravel QC: assembles the session, the media server, the window and the page's bridge, then
// runs the event loop until the user quits.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

#include "bridge/page_bridge.hpp"
#include "commands/dispatcher.hpp"
#include "commands/heap.hpp"
#include "commands/long_commands.hpp"
#include "commands/worker_pool.hpp"
#include "data_folder.hpp"
#include "manifest/page_files.hpp"
#include "playback/playback_copies.hpp"
#include "restart.hpp"
#include "session.hpp"
#include "shell/app_shell.hpp"
#include "shell/loopback_media_server.hpp"
#include "shell/signed_updater.hpp"
#include "single_instance.hpp"
#include "update/staged_install.hpp"

using namespace moravel_qc;

namespace {

// Long commands wait on dialogs and media work; each must start at once, never queue behind
// another, so the pool is far larger than the one operation a session allows.
constexpr size_t kCommandThreads = 16;
constexpr size_t kManifestStack = 8 * 1024 * 1024;

struct ManifestJob {
  std::string media_origin;
  std::optional<qc_engine::Result<Manifest>> result;
};

// Builds the manifest on a thread of its own with an 8 MiB stack and waits for it.
qc_engine::Result<Manifest> build_manifest_on_thread(std::string media_origin) {
  ManifestJob job{std::move(media_origin), std::nullopt};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kManifestStack);
  pthread_t thread;
  const int started = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        auto* work = static_cast<ManifestJob*>(data);
        try {
          work->result = build_manifest(embedded_page_files(), embedded_window_icon(), work->media_origin);
        } catch (...) {
          work->result = qc_engine::fail("building it stopped unexpectedly: " + describe_current_exception());
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (started != 0) return qc_engine::fail("its thread could not be started: " + std::string(std::strerror(started)));
  pthread_join(thread, nullptr);
  if (!job.result) return qc_engine::fail("its thread ended without one");
  return std::move(*job.result);
}

#ifdef QC_UPDATE_TEST_BUILD
// The updater's end-to-end test build only: the release channel and the version come from the
// environment, and a loopback HTTP feed is allowed. The shipped build has none of this.
void apply_test_update_channel(Manifest& manifest) {
  auto& updater = manifest.component_settings["updater"];
  if (const char* feed = std::getenv("MORAVEL_QC_TEST_FEED")) updater["endpoints"] = qc_engine::Json::array({feed});
  if (const char* key = std::getenv("MORAVEL_QC_TEST_PUBKEY")) updater["pubkey"] = key;
  if (const char* version = std::getenv("MORAVEL_QC_TEST_VERSION")) manifest.package.version = version;
}
constexpr bool kLoopbackFeedAllowed = true;
#else
constexpr bool kLoopbackFeedAllowed = false;
#endif

UpdaterSettings updater_settings_of(const Manifest& manifest) {
  const auto& settings = manifest.component_settings["updater"];
  UpdaterSettings out;
  if (settings.contains("endpoints") && settings["endpoints"].is_array() && !settings["endpoints"].empty() &&
      settings["endpoints"][0].is_string())
    out.endpoint = settings["endpoints"][0].get<std::string>();
  if (settings.contains("pubkey") && settings["pubkey"].is_string()) out.pubkey = settings["pubkey"].get<std::string>();
  out.current_version = manifest.package.version;
  out.executable = installed_executable();
  out.allow_loopback_http = kLoopbackFeedAllowed;
  return out;
}

[[noreturn]] void fail_start(const std::string& description) {
  g_printerr("failed to run Moravel QC: %s\n", description.c_str());
  std::exit(101);
}

// The texts are UTF-8 ("couldn’t"); GLib would turn them into the locale's character set, and
// into "?" before GTK has set the locale. Standard error gets the bytes as they are, as before.
void print_to_stderr(const gchar* text) {
  std::fputs(text, stderr);
  std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  g_set_printerr_handler(print_to_stderr);
  limit_heap_arenas();
  remember_executable(argc, argv);
  ShellOptions options;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
  if (options.automation) options.answers = AutomationAnswers::from_environment();

  // Before anything else starts: a later launch on the same data folder only brings the running
  // window forward and ends, like a second launch of any application on the desktop.
  const std::string app_folder = application_data_folder();
  static InstanceClaim instance = InstanceClaim::claim(app_folder, std::chrono::seconds(3));
  if (instance.role() == InstanceClaim::Role::Second) return 0;
  if (instance.role() == InstanceClaim::Role::Unguarded) g_printerr("%s\n", instance.unguarded_why().c_str());
  // Downloads that a quit or a crash cut short; a download of a running instance is kept.
  update::remove_leftover_downloads(installed_executable());
  // Likewise the playback copies that a kill or a crash cut short; finished copies stay.
  remove_unfinished_copies(TempFile::system_folder());

  static SharedSession shared;
  // The player's bytes: qc-media over loopback HTTP, since the web view's player reads no custom scheme.
  auto server = LoopbackMediaServer::start(shared);
  if (!server) fail_start("the movie server could not start: " + server.error());
  static std::unique_ptr<LoopbackMediaServer> media_server = std::move(*server);
  const auto media_url = [](const std::string& key) -> qc_engine::Result<std::string> {
    return media_server->url_for(key);
  };

  auto manifest = build_manifest_on_thread(media_server->origin());
  if (!manifest) {
    g_printerr("Moravel QC could not build its manifest: %s\n", manifest.error().c_str());
    return 101;
  }
#ifdef QC_DEV_URL
  manifest->dev_url = QC_DEV_URL;
#endif
#ifdef QC_UPDATE_TEST_BUILD
  apply_test_update_channel(*manifest);
#endif

  if (!gtk_init_check(&argc, &argv)) fail_start("the display could not be opened");
  // A request to end is a quit, so that what a quit removes is removed.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP})
    g_unix_signal_add(
        signal, [](gpointer) -> gboolean { AppShell::quit(); }, nullptr);

  // Everything below lives until the process ends; quitting never tears it down.
  static AppShell shell(*manifest, options);
  static WorkerPool pool(kCommandThreads);
  static Dispatcher dispatcher(shared, shell, pool, make_long_commands(shared, shell, MediaSteps::standard()));
  static ChannelTable channels;
  static DroppedPaths dropped;
  static SignedUpdater updater(updater_settings_of(*manifest));
  static PageBridge bridge(dispatcher, channels, dropped, updater,
                           BridgeHooks{manifest->package.version, shell.page_origin(), media_url, restart_process,
                                       [](uint64_t load, uint64_t rid, qc_engine::Json event) {
                                         shell.push_update(load, rid, std::move(event));
                                       },
                                       [](std::function<void(bool)> answer) {
                                         // A dead or slow disk must not hold up the window.
                                         std::thread([answer = std::move(answer)] {
                                           answer(folder_can_hold_data(web_view_data_folder()));
                                         }).detach();
                                       }});

  if (auto built = shell.build(bridge, dropped, channels); !built) fail_start(built.error());
  shell.answer_later_launches(instance);
  if (options.automation)
    options.answers.log("started", "version", manifest->package.version, "pid", std::to_string(getpid()));
  gtk_main();
  AppShell::quit();
}
