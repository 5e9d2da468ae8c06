/*
 * Tests Dispatcher: it accepts exactly the command table's names, decodes each long command's
 * arguments or refuses them before a body runs, delivers each body's reply once, and frees the
 * shared session even when a body throws. Harness builds a fresh Dispatcher for each call over a
 * FakeShell, a SharedSession and a WorkerPool, with bodies that count their runs and echo their
 * decoded arguments. Later tests cover progress channels, the cancel, updater and install-help
 * short commands, and the debug lines each command writes through GLib.
 */
#include "commands/dispatcher.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <future>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <typeindex>

#include "commands/command_table.hpp"
#include "fake_shell.hpp"

namespace moravel_qc {
namespace {

using qc_engine::Json;
using qc_engine::scan::ScanMethod;
using test::FakeShell;
using test::ReplyBox;

// Renders a reply as one comparable string: an error gets an "error: " prefix, and a value becomes
// its JSON text, so Reply::none() reads as null.
std::string describe(const Reply& reply) {
  return reply.is_error ? "error: " + reply.error : qc_engine::to_json_text(reply.value);
}

// A dispatcher whose long commands count their runs and reply what they were given.
struct Harness {
  FakeShell shell;
  SharedSession shared;
  // Every harness body increments it, so it stays 0 when the dispatcher refuses the arguments
  // before any body runs.
  std::atomic<int> runs{0};
  // Held through a pointer so call() can destroy the pool and build a new one between calls.
  std::unique_ptr<WorkerPool> pool = std::make_unique<WorkerPool>(4);
  LongCommands commands;

  // Each body replies what it decoded: open_movie the dropped path or null, scan_movie the
  // method's enum number and the channel id, identify_movie and prepare_playback the channel id,
  // save_review the markdown text.
  Harness() {
    commands.set([this](OpenMovieArgs a) {
      ++runs;
      return Reply::of(a.dropped_path ? Json(*a.dropped_path) : Json(nullptr));
    });
    commands.set([this](ScanMovieArgs a) {
      ++runs;
      return Reply::of(Json::array({qc_engine::Json(int(a.method)), a.progress->id()}));
    });
    commands.set([this](IdentifyMovieArgs a) {
      ++runs;
      return Reply::of(a.progress->id());
    });
    commands.set([this](PreparePlaybackArgs a) {
      ++runs;
      return Reply::of(a.progress->id());
    });
    commands.set([this](SaveReviewArgs a) {
      ++runs;
      return Reply::of(a.markdown);
    });
  }

  // Dispatches on a fresh Dispatcher, waits, then checks that exactly one reply came. A missing
  // reply becomes the failure "no reply", so the caller's comparison still fails and shows it.
  Reply call(std::string_view name, const Json& args) {
    Dispatcher dispatcher(shared, shell, *pool, commands);
    ReplyBox box;
    EXPECT_TRUE(dispatcher.dispatch_command(name, args, box.responder()));
    auto reply = box.wait();
    EXPECT_TRUE(reply.has_value()) << name << " never replied";
    // Let any second reply show up before counting.
    pool.reset();
    pool = std::make_unique<WorkerPool>(4);
    EXPECT_EQ(box.count(), 1u) << name;
    return reply.value_or(Reply::failure("no reply"));
  }
};

// A name dispatch_command does not know returns false and must never reach the responder, so every
// refused name leaves its count at 0.
TEST(Dispatcher, HandlesEveryNameOfTheTableExactly) {
  Harness h;
  Dispatcher dispatcher(h.shared, h.shell, *h.pool, h.commands);
  for (const std::string_view name : Dispatcher::command_names()) {
    SCOPED_TRACE(std::string(name));
    ReplyBox box;
    EXPECT_TRUE(dispatcher.dispatch_command(name, Json::object(), box.responder()));
    EXPECT_TRUE(box.wait().has_value());
    // Letter case, spacing and a cut or longer name all count.
    std::string capital(name), upper(name);
    capital[0] = char(std::toupper(capital[0]));
    std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return char(std::toupper(c)); });
    const std::string near_misses[] = {capital,
                                       upper,
                                       std::string(name) + " ",
                                       " " + std::string(name),
                                       std::string(name) + '\0',
                                       std::string(name.substr(0, name.size() - 1))};
    for (const std::string& miss : near_misses) {
      ReplyBox refused;
      EXPECT_FALSE(dispatcher.dispatch_command(miss, Json::object(), refused.responder())) << miss;
      EXPECT_EQ(refused.count(), 0u) << miss;
    }
  }
  using namespace std::string_view_literals;
  // The sv suffix keeps the embedded NUL inside the view's length. A plain character pointer would
  // end before the NUL, turning the last entry into a valid name.
  const std::string_view unknown[] = {"Cancel_scan"sv, "CANCEL_SCAN"sv,  "scan"sv, "open_movie "sv, ""sv,
                                      "openMovie"sv,   "cancel_scan\0"sv};
  for (const std::string_view name : unknown) {
    ReplyBox box;
    EXPECT_FALSE(dispatcher.dispatch_command(name, Json::object(), box.responder())) << name;
    EXPECT_EQ(box.count(), 0u) << name;
  }
}

// The long commands' bodies are told apart by their argument types.
TEST(Dispatcher, EachLongCommandTakesArgumentsOfItsOwnType) {
  // Only entries with a body_type are long commands. Each type may appear once, because the type
  // picks which body runs, and the table must hold at least one.
  std::vector<std::type_index> types;
  for (const auto& command : command_table()) {
    if (!command.body_type) continue;
    SCOPED_TRACE(std::string(command.name));
    EXPECT_EQ(std::find(types.begin(), types.end(), std::type_index(*command.body_type)), types.end());
    types.emplace_back(*command.body_type);
  }
  EXPECT_FALSE(types.empty());
}

TEST(Dispatcher, RefusesUndecodableArgumentsBeforeTheBodyRuns) {
  const Json channel = {{"channel", 7}};
  const struct {
    const char* name;
    Json args;
    const char* error;
  } cases[] = {
      {"scan_movie", {{"progress", channel}}, "invalid argument `method` for command `scan_movie`: missing value"},
      {"scan_movie",
       {{"method", "fast"}, {"progress", channel}},
       "invalid argument `method` for command `scan_movie`: expected one of \"automatic\", "
       "\"builtIn\", \"compatibility\", got \"fast\""},
      {"scan_movie",
       {{"method", "Automatic"}, {"progress", channel}},
       "invalid argument `method` for command `scan_movie`: expected one of \"automatic\", "
       "\"builtIn\", \"compatibility\", got \"Automatic\""},
      {"scan_movie",
       {{"method", nullptr}, {"progress", channel}},
       "invalid argument `method` for command `scan_movie`: expected one of \"automatic\", "
       "\"builtIn\", \"compatibility\", got null"},
      {"scan_movie", {{"method", "automatic"}}, "invalid argument `progress` for command `scan_movie`: missing value"},
      {"scan_movie",
       {{"method", "automatic"}, {"progress", "channel-7"}},
       "invalid argument `progress` for command `scan_movie`: expected a progress channel"},
      {"identify_movie", Json::object(), "invalid argument `progress` for command `identify_movie`: missing value"},
      {"identify_movie",
       {{"progress", {{"channel", -1}}}},
       "invalid argument `progress` for command `identify_movie`: expected a progress channel"},
      {"prepare_playback",
       {{"progress", {{"channel", 1.5}}}},
       "invalid argument `progress` for command `prepare_playback`: expected a progress channel"},
      {"prepare_playback", nullptr, "invalid argument `progress` for command `prepare_playback`: missing value"},
      {"save_review", Json::object(), "invalid argument `markdown` for command `save_review`: missing value"},
      {"save_review", {{"markdown", 5}}, "invalid argument `markdown` for command `save_review`: expected a text"},
      {"save_review",
       {{"markdown", nullptr}},
       "invalid argument `markdown` for command `save_review`: expected a text"},
      {"open_movie",
       {{"droppedPath", 7}},
       "invalid argument `droppedPath` for command `open_movie`: expected a path text"},
  };
  // Each case must end in its exact error text, with runs still 0 and no operation left in the
  // session. A null argument object counts as every field missing. Method names match case for
  // case, so "Automatic" is refused. A channel must be a non-negative whole number, so -1 and 1.5
  // fail.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args.dump());
    Harness h;
    const Reply reply = h.call(c.name, c.args);
    EXPECT_EQ(describe(reply), std::string("error: ") + c.error);
    EXPECT_EQ(h.runs, 0);
    EXPECT_FALSE(h.shared.lock()->operation);
  }
}

TEST(Dispatcher, HandsDecodedArgumentsToTheBody) {
  const struct {
    const char* name;
    Json args;
    const char* reply;
  } cases[] = {
      {"open_movie", Json::object(), "null"},
      {"open_movie", nullptr, "null"},
      {"open_movie", {{"droppedPath", nullptr}}, "null"},
      {"open_movie", {{"droppedPath", "/movies/a b.mov"}, {"extra", 1}}, "\"/movies/a b.mov\""},
      {"scan_movie", {{"method", "automatic"}, {"progress", {{"channel", 3}}}}, "[0,3]"},
      {"scan_movie", {{"method", "builtIn"}, {"progress", {{"channel", 4}}}}, "[1,4]"},
      {"scan_movie", {{"method", "compatibility"}, {"progress", {{"channel", 0}}}}, "[2,0]"},
      {"identify_movie", Json::parse(R"({"progress":{"channel":18446744073709551615}})"), "18446744073709551615"},
      {"prepare_playback", {{"progress", {{"channel", 9}}}}, "9"},
      {"save_review", {{"markdown", ""}}, "\"\""},
      {"save_review", {{"markdown", "# Review\r\n"}}, "\"# Review\\r\\n\""},
  };
  // open_movie reads a missing, null or absent droppedPath as null and ignores unknown keys. A
  // channel id as large as 18446744073709551615 passes through unchanged, and an empty markdown
  // text is still a value.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args.dump());
    Harness h;
    EXPECT_EQ(describe(h.call(c.name, c.args)), c.reply);
    EXPECT_EQ(h.runs, 1);
  }
  // scan_movie's echo gives the method as its enum number, so the expected [0,3], [1,4] and [2,0]
  // hold only while these values stay as asserted.
  static_assert(int(ScanMethod::Automatic) == 0 && int(ScanMethod::BuiltIn) == 1 &&
                int(ScanMethod::Compatibility) == 2);
}

TEST(Dispatcher, CarriesTheThreeReplyForms) {
  const Reply replies[] = {Reply::of({{"report", 1}, {"fingerprint", nullptr}}), Reply::of(false), Reply::none(),
                           Reply::failure("Open a movie first.")};
  const char* expected[] = {R"({"report":1,"fingerprint":null})", "false", "null", "error: Open a movie first."};
  for (size_t i = 0; i < std::size(replies); ++i) {
    Harness h;
    // Each round swaps in a body that returns one reply as it stands: an object, false, none and a
    // failure. Each must come out unchanged in its own form.
    h.commands.set([&](InspectSamplesArgs) { return replies[i]; });
    EXPECT_EQ(describe(h.call("inspect_samples", Json::object())), expected[i]);
  }
}

TEST(Dispatcher, ALongCommandWithoutABodySaysSo) {
  // The harness sets no InspectSamplesArgs body, so the dispatcher replies with its not-available
  // error and runs nothing.
  Harness h;
  EXPECT_EQ(describe(h.call("inspect_samples", Json::object())),
            "error: The command inspect_samples is not available.");
}

TEST(Dispatcher, ABodyThatThrowsStillRepliesOnceAndFreesTheSession) {
  Harness h;
  // The body claims the session, then throws. The dispatcher must turn the exception into one
  // error reply that ends with its text, and no claim may remain, as the fresh open claim
  // afterwards shows.
  h.commands.set([&](IdentifyMovieArgs) -> Reply {
    auto claimed = claim(h.shared, Operation::identify(make_cancel_flag()));
    EXPECT_TRUE(claimed.ok());
    throw std::runtime_error("hash state lost");
  });
  EXPECT_EQ(describe(h.call("identify_movie", {{"progress", {{"channel", 1}}}})),
            "error: The command identify_movie stopped unexpectedly: hash state lost");
  EXPECT_FALSE(h.shared.lock()->operation);
  EXPECT_TRUE(claim(h.shared, Operation::open()).ok());
}

TEST(Dispatcher, TwoLongCommandsTogetherOneClaimsTheOtherIsRefused) {
  Harness h;
  // The scan body holds its claim until release is set. The shared future lets that body wait
  // without owning the promise, and first_claimed makes sure open_movie is dispatched only after
  // the scan holds the session.
  std::promise<void> first_claimed, release;
  auto released = release.get_future().share();
  h.commands.set([&](ScanMovieArgs) {
    auto claimed = claim(h.shared, Operation::scan(make_cancel_flag()));
    if (!claimed) return Reply::failure(claimed.error());
    first_claimed.set_value();
    released.wait();
    claimed->finish();
    return Reply::none();
  });
  h.commands.set([&](OpenMovieArgs) {
    auto claimed = claim(h.shared, Operation::open());
    if (!claimed) return Reply::failure(claimed.error());
    claimed->finish();
    return Reply::of("opened");
  });
  Dispatcher dispatcher(h.shared, h.shell, *h.pool, h.commands);
  ReplyBox scan, open;
  dispatcher.dispatch_command("scan_movie", {{"method", "automatic"}, {"progress", {{"channel", 1}}}},
                              scan.responder());
  first_claimed.get_future().wait();
  dispatcher.dispatch_command("open_movie", Json::object(), open.responder());
  // open_movie is refused while the scan is still waiting and has not replied; the scan's reply,
  // null, comes only after release.
  EXPECT_EQ(describe(*open.wait()), "error: An inspection is already in progress.");
  EXPECT_EQ(scan.count(), 0u);
  release.set_value();
  EXPECT_EQ(describe(*scan.wait()), "null");
  h.pool.reset();
  EXPECT_FALSE(h.shared.lock()->operation);
}

TEST(ProgressChannel, IndexesMessagesStopsWorkWhenThePageIsGoneAndSendsNothingAfterTheReply) {
  Harness h;
  std::shared_ptr<ProgressChannel> kept;
  CancelFlag flag = make_cancel_flag();
  // Sends on channel 5 are numbered from 0. Once the shell reports the page gone, the next send
  // sets the bound cancel flag, yet FakeShell still records that 100. After the command has
  // replied, a send through the kept channel adds nothing.
  h.commands.set([&](IdentifyMovieArgs a) {
    kept = a.progress;
    a.progress->bind_cancel(flag);
    a.progress->send(0);
    a.progress->send(50.5);
    EXPECT_FALSE(flag->load());
    {
      std::lock_guard lock(h.shell.mutex);
      h.shell.page_gone = true;
    }
    a.progress->send(100);
    EXPECT_TRUE(flag->load());
    return Reply::of("f");
  });
  EXPECT_EQ(describe(h.call("identify_movie", {{"progress", {{"channel", 5}}}})), "\"f\"");
  kept->send(1);  // after the reply: dropped
  const std::vector<FakeShell::Sent> expected = {{5, 0, "0"}, {5, 1, "50.5"}, {5, 2, "100"}};
  EXPECT_EQ(h.shell.sent, expected);
}

TEST(ProgressChannel, AFailedSendBeforeTheFlagExistsStillCancels) {
  FakeShell shell;
  shell.page_gone = true;
  // A send that fails while no flag is bound is remembered, so binding a flag afterwards sets it
  // at once.
  ProgressChannel channel(shell, 2);
  channel.send(Json{{"frames", 1}});
  CancelFlag flag = make_cancel_flag();
  channel.bind_cancel(flag);
  EXPECT_TRUE(flag->load());
  ASSERT_EQ(shell.sent.size(), 1u);
  EXPECT_EQ(shell.sent[0].text, R"({"frames":1})");
}

TEST(ShortCommands, CancelsReachOnlyTheirOperations) {
  using Kind = Operation::Kind;
  // cancel_scan replies true and sets the flag only for a running Scan or Identify, and false
  // otherwise. cancel_playback_preparation always replies null and sets the flag only for
  // Playback. Neither removes the operation from the session.
  const struct {
    std::optional<Kind> running;
    const char* command;
    const char* reply;
    bool cancelled;
  } cases[] = {
      {std::nullopt, "cancel_scan", "false", false},
      {Kind::Open, "cancel_scan", "false", false},
      {Kind::Sample, "cancel_scan", "false", false},
      {Kind::Scan, "cancel_scan", "true", true},
      {Kind::Identify, "cancel_scan", "true", true},
      {Kind::Playback, "cancel_scan", "false", false},
      {std::nullopt, "cancel_playback_preparation", "null", false},
      {Kind::Open, "cancel_playback_preparation", "null", false},
      {Kind::Scan, "cancel_playback_preparation", "null", false},
      {Kind::Identify, "cancel_playback_preparation", "null", false},
      {Kind::Playback, "cancel_playback_preparation", "null", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " with " + (c.running ? std::to_string(int(*c.running)) : "nothing"));
    Harness h;
    CancelFlag flag = make_cancel_flag();
    if (c.running) h.shared.lock()->operation = Operation{*c.running, flag};
    EXPECT_EQ(describe(h.call(c.command, Json::object())), c.reply);
    EXPECT_EQ(flag->load(), c.cancelled);
    EXPECT_EQ(h.shared.lock()->operation.has_value(), c.running.has_value());
  }
}

TEST(ShortCommands, UpdateChannelIsReadyOnlyWithANonBlankPublicKey) {
  const struct {
    const char* settings;
    bool ready;
  } cases[] = {
      {R"({})", false},
      {R"(null)", false},
      {R"({"updater":null})", false},
      {R"({"updater":"key"})", false},
      {R"({"updater":{}})", false},
      {R"({"updater":{"pubkey":null}})", false},
      {R"({"updater":{"pubkey":42}})", false},
      {R"({"updater":{"pubkey":["key"]}})", false},
      {R"({"updater":{"pubkey":""}})", false},
      {R"({"updater":{"pubkey":"   "}})", false},
      {R"({"updater":{"pubkey":" \t\r\n\u000b\u000c"}})", false},
      {R"({"updater":{"pubkey":"\u00a0"}})", false},        // no-break space
      {R"({"updater":{"pubkey":"\u3000\u3000"}})", false},  // ideographic space
      {R"({"updater":{"pubkey":"\u2028\u2029\u0085\u1680\u202f\u205f\u2000\u200a"}})", false},
      {R"({"updater":{"pubkey":"\u200b"}})", true},  // zero width space is no white space
      {R"({"updater":{"pubkey":"\u180e"}})", true},
      {R"({"updater":{"pubkey":"RWQ"}})", true},
      {R"({"updater":{"pubkey":"\u3000RWQ\n"}})", true},
      {R"({"pubkey":"RWQ"})", false},
      {R"({"updater":{"pubkey":"RWQ"},"other":1})", true},
  };
  // Ready needs updater.pubkey to be a string that is not all white space. ASCII spaces and
  // controls, no-break, ideographic, line and paragraph separators and the U+2000 range count as
  // blank. Zero width space and U+180E do not, and surrounding blanks around a key are allowed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    Harness h;
    h.shell.settings = Json::parse(c.settings);
    EXPECT_EQ(describe(h.call("update_channel_ready", Json::object())), c.ready ? "true" : "false");
  }
  EXPECT_FALSE(is_blank("\xC2"));      // cut UTF-8 is not white space
  EXPECT_FALSE(is_blank("\xC0\xA0"));  // nor an overlong space
}

TEST(ShortCommands, FfmpegHelpOpensTheGuideOrRepliesTheOpenersText) {
  Harness h;
  // The first call succeeds and the second fails with the opener's text as its error. Both open
  // the download page's install-ffmpeg anchor, so two addresses are recorded, and neither shows a
  // message.
  EXPECT_EQ(describe(h.call("open_ffmpeg_install_help", Json::object())), "null");
  h.shell.url_error = "no browser could be found";
  EXPECT_EQ(describe(h.call("open_ffmpeg_install_help", Json::object())), "error: no browser could be found");
  const std::string guide = std::string(kDownloadPageAddress) + "#install-ffmpeg";
  EXPECT_EQ(h.shell.opened_urls, (std::vector<std::string>{guide, guide}));
  EXPECT_TRUE(h.shell.messages.empty());

  // An opener that fails only after the hand-over: the reply waits for that answer.
  h.shell.urls_answer_later = true;
  ReplyBox box;
  Dispatcher dispatcher(h.shared, h.shell, *h.pool, h.commands);
  // With answers deferred, dispatch returns true but no reply exists until answer_urls hands the
  // opener's result back.
  ASSERT_TRUE(dispatcher.dispatch_command("open_ffmpeg_install_help", Json::object(), box.responder()));
  EXPECT_EQ(box.count(), 0u);
  h.shell.answer_urls();
  ASSERT_EQ(box.count(), 1u);
  EXPECT_EQ(box.wait()->error, "no browser could be found");
  EXPECT_TRUE(h.shell.messages.empty());
}

// The host's debug lines while it lives.
class HostLog {
 public:
  // Registers for debug messages of the moravel_qc log domain only and removes the handler on
  // destruction, so each scope collects only the lines logged while it lives.
  HostLog() { id_ = g_log_set_handler("moravel_qc", G_LOG_LEVEL_DEBUG, &HostLog::add, this); }
  ~HostLog() { g_log_remove_handler("moravel_qc", id_); }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  // Worker threads may log while the test thread reads lines(), so both sides take the same mutex,
  // and lines() returns a copy.
  static void add(const gchar*, GLogLevelFlags, const gchar* message, gpointer self) {
    auto* log = static_cast<HostLog*>(self);
    std::lock_guard lock(log->mutex_);
    log->lines_.emplace_back(message);
  }
  guint id_ = 0;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST(CommandLog, EachCommandLogsItsStartAndHowItEndedWithoutItsArgumentsOrTexts) {
  const std::string secret = "/home/ana/Festival cut/reel 2.mov";
  const struct {
    const char* name;
    Json args;
    const char* outcome;
  } cases[] = {
      {"open_movie", {{"droppedPath", secret}}, "a value"},
      {"inspect_samples", Json::object(), "an error"},  // its text holds the path
      {"scan_movie", {{"method", secret}, {"progress", {{"channel", 1}}}}, "an error"},
      {"save_review", {{"markdown", "# " + secret}}, "a value"},
      {"cancel_scan", Json::object(), "false"},
      {"cancel_playback_preparation", Json::object(), "null"},
  };
  // Each command must log exactly two lines: its start, and its outcome with the elapsed
  // milliseconds. The outcome names only the kind of reply, or false or null for the cancel
  // commands. Neither line may contain the path planted in the arguments or in inspect_samples's
  // error text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostLog log;
    Harness h;
    h.commands.set([&](InspectSamplesArgs) { return Reply::failure(secret + " — unreadable"); });
    h.call(c.name, c.args);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string(c.name) + " started");
    EXPECT_TRUE(
        std::regex_match(lines[1], std::regex(std::string(c.name) + " replied " + c.outcome + " after [0-9]+ ms")))
        << lines[1];
  }
  HostLog log;
  Harness h;
  Dispatcher dispatcher(h.shared, h.shell, *h.pool, h.commands);
  // A refused name runs nothing and logs nothing.
  EXPECT_FALSE(dispatcher.dispatch_command("Open_movie", Json::object(), [](Reply) {}));
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace moravel_qc
