// Moravel QC: assembles the session, the media server, the window and the page's bridge, then
// runs the event loop until the user quits.
#include <gtk/gtk.h>
#include <pthread.h>

#include <cstring>
#include <iostream>
#include <memory>
#include <optional>

#include "bridge/page_bridge.hpp"
#include "commands/dispatcher.hpp"
#include "commands/long_commands.hpp"
#include "commands/worker_pool.hpp"
#include "manifest/page_files.hpp"
#include "session.hpp"
#include "shell/app_shell.hpp"
#include "shell/loopback_media_server.hpp"
#include "shell/restart.hpp"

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

[[noreturn]] void fail_start(const std::string& description) {
  std::cerr << "failed to run Moravel QC: " << description << std::endl;
  std::exit(101);
}

}  // namespace

int main(int argc, char** argv) {
  remember_executable(argc, argv);
  ShellOptions options;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
  if (options.automation) options.answers = AutomationAnswers::from_environment();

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
    std::cerr << "Moravel QC could not build its manifest: " << manifest.error() << std::endl;
    return 101;
  }
#ifdef QC_DEV_URL
  manifest->dev_url = QC_DEV_URL;
#endif

  if (!gtk_init_check(&argc, &argv)) fail_start("the display could not be opened");

  // Everything below lives until the process ends; quitting never tears it down.
  static AppShell shell(*manifest, options);
  static WorkerPool pool(kCommandThreads);
  static Dispatcher dispatcher(shared, shell, pool, make_long_commands(shared, shell, MediaSteps::standard()));
  static ChannelTable channels;
  static DroppedPaths dropped;
  static Updater updater;
  static PageBridge bridge(dispatcher, channels, dropped, updater,
                           BridgeHooks{manifest->package.version, shell.page_origin(), media_url, restart_process});

  if (auto built = shell.build(bridge, dropped, channels); !built) fail_start(built.error());
  gtk_main();
  AppShell::quit();
}
