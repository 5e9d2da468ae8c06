/*
 * Tests that PrintErrStream hands text to GLib's printerr only in whole lines unless flushed, and
 * as text rather than a format. A capturing handler replaces GLib's for the test.
 */
#include "shell/print_stream.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace moravel_qc {
namespace {

// Global because GPrintFunc takes no user data.
std::vector<std::string> printed;

void capture(const gchar* text) { printed.emplace_back(text); }

TEST(PrintErrStream, SendsWholeLinesThroughGLib) {
  struct Case {
    const char* name;
    std::vector<std::string> writes;
    bool flush;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"one line",
       {"Could not open QC’s update checker: gone\n"},
       false,
       {"Could not open QC’s update checker: gone\n"}},
      {"a line in pieces", {"Could not ", "open", ": gone", "\n"}, false, {"Could not open: gone\n"}},
      {"two lines in one write", {"first\nsecond\n"}, false, {"first\n", "second\n"}},
      {"an unfinished line waits for its newline", {"no newline"}, false, {}},
      {"a flush sends an unfinished line", {"no newline"}, true, {"no newline"}},
      {"percent signs are text", {"100%s %d\n"}, false, {"100%s %d\n"}},
  };
  const GPrintFunc previous = g_set_printerr_handler(capture);
  for (const auto& c : cases) {
    // Cleared per case, so anything the last stream printed on destruction is not counted.
    printed.clear();
    {
      PrintErrStream stream;
      for (const auto& write : c.writes) stream << write;
      if (c.flush) stream.flush();
      EXPECT_EQ(printed, c.expected) << c.name;
    }
  }
  // Restores the handler so later tests print normally.
  g_set_printerr_handler(previous);
}

}  // namespace
}  // namespace moravel_qc
