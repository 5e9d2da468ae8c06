/*
 * Tests that build_menu adds the help items to a GTK menu bar and that each item acts through the
 * shell. The fixture builds the default bar with a quit callback, takes ownership of it and builds
 * the menu. Tests then activate items by id and check what the FakeShell recorded and what was
 * written to diagnostics. A display is needed, since gtk_init_check must succeed.
 */
#include "shell/help_menu.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "../../tests/fake_shell.hpp"

namespace moravel_qc {
namespace {

using test::FakeShell;

class HelpMenuGtk : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display (run under Xvfb)"; }

  void SetUp() override {
    bar = default_menu_bar([this] { ++quits; });
    // Sinks the floating reference so the bar is owned here and TearDown's unref frees it.
    g_object_ref_sink(bar);
    auto built = build_menu(bar, shell, diagnostics);
    ASSERT_TRUE(built) << built.error();
    // build_menu answers with the bar it extended.
    ASSERT_EQ(*built, bar);
  }
  void TearDown() override { g_object_unref(bar); }

  // Reads the help submenu's items in order, and expects each one to be sensitive.
  std::vector<std::string> help_labels() {
    GtkWidget* help = find_menu_item(bar, "help");
    std::vector<std::string> labels;
    GList* items = gtk_container_get_children(GTK_CONTAINER(gtk_menu_item_get_submenu(GTK_MENU_ITEM(help))));
    for (GList* it = items; it; it = it->next) {
      EXPECT_TRUE(gtk_widget_is_sensitive(GTK_WIDGET(it->data)));
      labels.emplace_back(gtk_menu_item_get_label(GTK_MENU_ITEM(it->data)));
    }
    // Frees only the list; the widgets stay in the menu.
    g_list_free(items);
    return labels;
  }

  void choose(const char* id) {
    GtkWidget* item = find_menu_item(bar, id);
    ASSERT_NE(item, nullptr) << id;
    // Runs the item's activate handler as a click would.
    gtk_menu_item_activate(GTK_MENU_ITEM(item));
  }

  FakeShell shell;
  std::ostringstream diagnostics;
  GtkWidget* bar = nullptr;
  int quits = 0;
};

TEST_F(HelpMenuGtk, ReadsFromTheTopInItsOrder) {
  EXPECT_EQ(help_labels(),
            (std::vector<std::string>{"Check for Updates…", "About Moravel QC", "Legal…", "How to install FFmpeg"}));
}

TEST_F(HelpMenuGtk, EachItemDoesItsOneThing) {
  choose("qc-about");
  choose("qc-ffmpeg-help");
  choose("qc-check-for-updates");
  choose("qc-third-party-licenses");
  EXPECT_EQ(shell.messages, (std::vector<std::string>{"Moravel Film Quality Control|Version 0.4.0\nPublished by "
                                                      "Tarnwell LLC\nhttps://tarnwell.example/moravel-qc/"}));
  EXPECT_EQ(shell.opened_urls, (std::vector<std::string>{"https://tarnwell.example/moravel-qc/#install-ffmpeg"}));
  // The update and licenses items send events, only the about item shows a message, and the guide
  // item opens one address.
  EXPECT_EQ(shell.events, (std::vector<std::string>{"qc-check-for-updates", "qc-third-party-licenses"}));
  EXPECT_EQ(diagnostics.str(), "");
  // quit runs the callback passed to default_menu_bar, which increments quits.
  choose("quit");
  EXPECT_EQ(quits, 1);
}

TEST_F(HelpMenuGtk, AFailedSendIsOneLineAndTheMenuStaysUsable) {
  shell.event_error = "the window main is not open";
  choose("qc-check-for-updates");
  EXPECT_EQ(diagnostics.str(), "Could not open QC’s update checker: the window main is not open\n");
  choose("qc-third-party-licenses");
  EXPECT_EQ(diagnostics.str(),
            "Could not open QC’s update checker: the window main is not open\n"
            "Could not open QC’s third-party licenses: the window main is not open\n");
  EXPECT_TRUE(shell.messages.empty());

  shell.event_error.reset();
  choose("qc-check-for-updates");  // tries again
  // Events reach three while only two lines were written, so the retried send adds no line.
  EXPECT_EQ(shell.events.size(), 3u);
  const std::string lines = diagnostics.str();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2);
}

TEST_F(HelpMenuGtk, AFailedGuideOpensAnErrorBox) {
  shell.url_error = "no browser";
  choose("qc-ffmpeg-help");
  EXPECT_EQ(shell.messages,
            (std::vector<std::string>{"Moravel QC|Couldn’t open the FFmpeg installation guide. no browser"}));
}

TEST(HelpMenuGtkDefaults, ABarWithoutHelpIsLeftAsItIs) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  FakeShell shell;
  std::ostringstream diagnostics;
  GtkWidget* bar = gtk_menu_bar_new();
  g_object_ref_sink(bar);
  gtk_menu_shell_append(GTK_MENU_SHELL(bar), gtk_menu_item_new_with_label("File"));
  // build_menu succeeds on a bar with no help item but adds none of its items, and it fails on a
  // null bar.
  auto built = build_menu(bar, shell, diagnostics);
  ASSERT_TRUE(built);
  EXPECT_EQ(find_menu_item(bar, "qc-about"), nullptr);
  EXPECT_FALSE(build_menu(nullptr, shell, diagnostics));
  g_object_unref(bar);
}

}  // namespace
}  // namespace moravel_qc
