#pragma once
// The page's ten commands: names, argument decoding, replies, and the four short commands.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/progress_channel.hpp"
#include "commands/shell_services.hpp"
#include "commands/worker_pool.hpp"
#include "qc_engine/json.hpp"
#include "qc_engine/result.hpp"
#include "qc_engine/scan/records.hpp"
#include "session.hpp"

namespace moravel_qc {

// One reply: a JSON value (null for "none") or one error text.
struct Reply {
  bool is_error = false;
  qc_engine::Json value;
  std::string error;

  static Reply of(qc_engine::Json value) { return {false, std::move(value), {}}; }
  static Reply none() { return {false, nullptr, {}}; }
  static Reply failure(std::string text) { return {true, nullptr, std::move(text)}; }
  // The value written as JSON, or the error text.
  template <class T>
  static Reply from(const qc_engine::Result<T>& result) {
    return result ? of(qc_engine::Json(*result)) : failure(result.error());
  }
};

// Sends the one reply of a call; may be called from any thread.
using Responder = std::function<void(Reply)>;

// Decoded arguments of the long commands.
struct OpenMovieArgs {
  std::optional<std::string> dropped_path;
};
struct InspectSamplesArgs {};
struct ScanMovieArgs {
  qc_engine::scan::ScanMethod method = qc_engine::scan::ScanMethod::Automatic;
  std::shared_ptr<ProgressChannel> progress;
};
struct IdentifyMovieArgs {
  std::shared_ptr<ProgressChannel> progress;
};
struct PreparePlaybackArgs {
  std::shared_ptr<ProgressChannel> progress;
};
struct SaveReviewArgs {
  std::string markdown;
};

// The bodies of the long commands, run on the worker pool. A body returns its reply;
// the channel is closed before the reply goes out. An unset body replies that the command
// is not available.
struct LongCommands {
  std::function<Reply(OpenMovieArgs)> open_movie;
  std::function<Reply(InspectSamplesArgs)> inspect_samples;
  std::function<Reply(ScanMovieArgs)> scan_movie;
  std::function<Reply(IdentifyMovieArgs)> identify_movie;
  std::function<Reply(PreparePlaybackArgs)> prepare_playback;
  std::function<Reply(SaveReviewArgs)> save_review;
};

class Dispatcher {
 public:
  Dispatcher(SharedSession& session, ShellServices& shell, WorkerPool& pool, LongCommands commands)
      : session_(session), shell_(shell), pool_(pool), commands_(std::move(commands)) {}

  // Called on the main thread for every command the page invokes. False for a name that is
  // not one of the ten (letter case counts); the shell then answers "not found" itself.
  // Otherwise exactly one reply goes through respond: at once for the short commands and for
  // arguments that do not decode, later from the pool for the long ones.
  bool dispatch_command(std::string_view name, const qc_engine::Json& args, Responder respond);

  // The names dispatch_command handles, in the table's order.
  static std::vector<std::string_view> command_names();

 private:
  SharedSession& session_;
  ShellServices& shell_;
  WorkerPool& pool_;
  LongCommands commands_;
};

// The shell's text for an argument that is missing or cannot be decoded.
std::string argument_error(std::string_view command, std::string_view key, std::string_view problem);

// The short commands, also callable on their own.
bool cancel_scan(SharedSession& shared);
void cancel_playback_preparation(SharedSession& shared);
bool update_channel_ready(const qc_engine::Json& component_settings);
void open_ffmpeg_install_help(ShellServices& shell, ShellServices::Opened done);

// The maker's page from which the application is downloaded.
inline constexpr std::string_view kDownloadPageAddress = "https://tarnwell.example/moravel-qc/";

// True when every character is Unicode white space (an empty text too). Invalid UTF-8 is not.
bool is_blank(std::string_view utf8);

}  // namespace moravel_qc
