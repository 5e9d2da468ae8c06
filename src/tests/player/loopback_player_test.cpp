// WebKitGTK's own <video> element plays and seeks a movie through the loopback media server.
// The player stalls or stops early when an open-ended range gets a cut reply, so this is the
// check that the replies it gets suit it. Needs a display: ctest runs it under xvfb-run.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <optional>
#include <string>

#include "playback/media_file.hpp"
#include "shell/loopback_media_server.hpp"
#include "support/fixtures.hpp"

namespace moravel_qc {
namespace {

using namespace std::chrono_literals;

class Page {
 public:
  Page() {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 640, 400);
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
  }
  ~Page() { gtk_widget_destroy(window_); }

  void load(const std::string& html) { webkit_web_view_load_html(view_, html.c_str(), "http://localhost/"); }

  // The script's value as text (the script's own String(...)), or the error.
  std::string eval(const std::string& script) {
    struct Call {
      std::optional<std::string> result;
    } call;
    webkit_web_view_evaluate_javascript(
        view_, ("String(" + script + ")").c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
          auto* call = static_cast<Call*>(data);
          if (!value) {
            call->result = std::string("error: ") + error->message;
            g_error_free(error);
            return;
          }
          char* text = jsc_value_to_string(value);
          call->result = text;
          g_free(text);
          g_object_unref(value);
        },
        &call);
    while (!call.result) g_main_context_iteration(nullptr, TRUE);
    return *call.result;
  }

  // Polls a condition until it holds; false when the time runs out.
  bool wait_for(const std::string& condition, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (eval(condition) == "true") return true;
      const auto pause = std::chrono::steady_clock::now() + 100ms;
      while (std::chrono::steady_clock::now() < pause) g_main_context_iteration(nullptr, FALSE);
    }
    return false;
  }

 private:
  GtkWidget* window_;
  WebKitWebView* view_;
};

TEST(LoopbackPlayer, PlaysAndSeeksAMovieWhoseIndexIsAtTheEnd) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  // 30 s at 8 Mbit/s: many times the 4 MiB of a cut reply, with the index written last.
  const std::string movie = qc_test::ffmpeg_fixture(
      "player-index-at-end.mp4", {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25", "-t", "30", "-c:v", "libx264",
                                  "-preset", "ultrafast", "-b:v", "8M", "-pix_fmt", "yuv420p"});
  SharedSession shared;
  auto media = MediaFile::open(movie);
  ASSERT_TRUE(media.ok()) << media.error();
  const std::string key =
      movie_key(shared.lock()->install_selection(movie, std::move(media).value(), [] { return false; }).generation);
  // A short idle time-out, so that a pause outlasts it.
  auto server = LoopbackMediaServer::start(shared, {.max_replies = 8, .read_threads = 4, .idle_timeout = 2000ms});
  ASSERT_TRUE(server.ok()) << server.error();

  Page page;
  page.load("<video id=v muted preload=auto src='" + (*server)->url_for(key) + "'></video>");
  const std::string v = "document.getElementById('v')";
  ASSERT_TRUE(page.wait_for(v + " && " + v + ".readyState >= 1", 30s))
      << page.eval(v + ".error && " + v + ".error.code");
  EXPECT_EQ(page.eval(v + ".duration"), "30");
  page.eval(v + ".play() && true");
  EXPECT_TRUE(page.wait_for(v + ".currentTime > 1", 30s)) << page.eval(v + ".currentTime");

  // Paused longer than the idle time-out, then playing on.
  page.eval(v + ".pause() || true");
  const std::string paused_at = page.eval(v + ".currentTime");
  page.wait_for("false", 6s);
  page.eval(v + ".play() && true");
  EXPECT_TRUE(page.wait_for(v + ".currentTime > " + paused_at + " + 2", 30s))
      << page.eval(v + ".currentTime") << ", error " << page.eval(v + ".error && " + v + ".error.code");
  const struct {
    double to;
    std::string reached;
  } seeks[] = {
      {20, v + ".currentTime > 20.5 && !" + v + ".seeking"},
      {4, v + ".currentTime > 4.5 && " + v + ".currentTime < 15 && !" + v + ".seeking"},
      {28.5, v + ".ended"},
  };
  for (const auto& seek : seeks) {
    SCOPED_TRACE(seek.to);
    page.eval(v + ".currentTime = " + std::to_string(seek.to));
    EXPECT_TRUE(page.wait_for(seek.reached, 30s))
        << "at " << page.eval(v + ".currentTime") << ", seeking " << page.eval(v + ".seeking");
  }
  EXPECT_EQ(page.eval(v + ".error"), "null");
}

}  // namespace
}  // namespace moravel_qc
