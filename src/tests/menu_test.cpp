/*
 * Drives handle_menu_event with each Help menu id against a FakeShell and checks what reaches the
 * shell's message boxes, URL opener and event sender, and the diagnostics stream. The first test
 * runs a table of ids, each with the shell set to succeed or to fail. The second makes the opener
 * answer later and checks that an error box appears only once that answer comes. A failing URL
 * shows a message box, while a failing event writes only a diagnostics line.
 */
#include "commands/menu.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "fake_shell.hpp"

namespace moravel_qc {
namespace {

using test::FakeShell;

TEST(HelpMenu, EachItemReachesTheBoxTheBrowserOrThePage) {
  const std::string site(kDownloadPageAddress);
  // Each expected message is two parts joined at a '|', as the shell records it.
  const struct {
    const char* id;
    bool failing;  // the URL opener and event sending fail
    std::vector<std::string> messages, urls, events;
    const char* diagnostics;
  } cases[] = {
      {"qc-about",
       false,
       {"Moravel Film Quality Control|Version 0.4.0\nPublished by Tarnwell LLC\n" + site},
       {},
       {},
       ""},
      {"qc-ffmpeg-help", false, {}, {site + "#install-ffmpeg"}, {}, ""},
      {"qc-ffmpeg-help",
       true,
       {"Moravel QC|Couldn’t open the FFmpeg installation guide. no handler for https"},
       {site + "#install-ffmpeg"},
       {},
       ""},
      {"qc-check-for-updates", false, {}, {}, {"qc-check-for-updates"}, ""},
      {"qc-check-for-updates",
       true,
       {},
       {},
       {"qc-check-for-updates"},
       "Could not open QC’s update checker: window main is gone\n"},
      {"qc-third-party-licenses", false, {}, {}, {"qc-third-party-licenses"}, ""},
      {"qc-third-party-licenses",
       true,
       {},
       {},
       {"qc-third-party-licenses"},
       "Could not open QC’s third-party licenses: window main is gone\n"},
      {"qc-About", false, {}, {}, {}, ""},
      {"quit", true, {}, {}, {}, ""},
  };
  // An id matched only case-insensitively ("qc-About") and "quit" must leave every record empty,
  // even with a failing shell.
  for (const auto& c : cases) {
    // The same id appears both succeeding and failing, so the trace names the row in any failure.
    SCOPED_TRACE(std::string(c.id) + (c.failing ? " failing" : ""));
    // A fresh shell per row, so recorded messages, URLs and events never carry over.
    FakeShell shell;
    if (c.failing) {
      shell.url_error = "no handler for https";
      shell.event_error = "window main is gone";
    }
    std::ostringstream diagnostics;
    handle_menu_event(c.id, shell, diagnostics);
    EXPECT_EQ(shell.messages, c.messages);
    EXPECT_EQ(shell.opened_urls, c.urls);
    EXPECT_EQ(shell.events, c.events);
    EXPECT_EQ(diagnostics.str(), c.diagnostics);
  }
}

// With urls_answer_later the opener's result arrives only at answer_urls, so the handler must act
// on that later answer rather than report at once; either way nothing goes to diagnostics.
TEST(HelpMenu, TheGuideBoxWaitsForTheOpenersLaterAnswer) {
  const std::string guide = std::string(kDownloadPageAddress) + "#install-ffmpeg";
  for (const bool failing : {true, false}) {
    SCOPED_TRACE(failing ? "failing" : "opened");
    FakeShell shell;
    shell.urls_answer_later = true;
    if (failing) shell.url_error = "Failed to execute child process “browser” (No such file or directory)";
    std::ostringstream diagnostics;
    handle_menu_event("qc-ffmpeg-help", shell, diagnostics);
    EXPECT_EQ(shell.opened_urls, std::vector<std::string>{guide});
    EXPECT_TRUE(shell.messages.empty()) << "the handler returned without waiting";
    // Delivers the deferred result; only the failing run then shows a box, carrying the opener's
    // own error text.
    shell.answer_urls();
    EXPECT_EQ(shell.messages,
              failing ? std::vector<std::string>{"Moravel QC|Couldn’t open the FFmpeg installation guide. Failed to "
                                                 "execute child process “browser” (No such file or directory)"}
                      : std::vector<std::string>{});
    EXPECT_EQ(diagnostics.str(), "");
  }
}

}  // namespace
}  // namespace moravel_qc
