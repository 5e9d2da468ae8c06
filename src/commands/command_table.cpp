/*
 * Holds the one table of the ten commands the page may call. The table is built on first use and
 * shared by the dispatcher, which looks entries up by name, and by make_long_commands, which
 * installs the long bodies. Long entries pair a body with typed fields decoded in the listed
 * order; short entries are lambdas that reply before dispatch returns.
 */
#include "commands/command_table.hpp"

#include "commands/long_commands.hpp"

namespace moravel_qc {

// One entry per command: its name, its body and its typed arguments. A long command's body is
// in long_commands.cpp; a short one answers here.
const std::vector<Command>& command_table() {
  // A function-local static, built on the first call only; the language makes that first
  // initialization thread-safe, and later calls return the same vector.
  static const std::vector<Command> table = {
      long_command("open_movie", open_movie, field("droppedPath", &OpenMovieArgs::dropped_path, optional_path)),
      long_command("inspect_samples", inspect_samples),
      long_command("scan_movie", scan_movie, field("method", &ScanMovieArgs::method, scan_method, scan_method_words()),
                   field("progress", &ScanMovieArgs::progress, progress_channel)),
      long_command("identify_movie", identify_movie, field("progress", &IdentifyMovieArgs::progress, progress_channel)),
      long_command("prepare_playback", prepare_playback,
                   field("progress", &PreparePlaybackArgs::progress, progress_channel)),
      long_command("save_review", save_review, field("markdown", &SaveReviewArgs::markdown, text)),
      short_command("cancel_scan", [](CommandContext& context,
                                      Responder respond) { respond(Reply::of(cancel_scan(context.session))); }),
      short_command("cancel_playback_preparation",
                    [](CommandContext& context, Responder respond) {
                      cancel_playback_preparation(context.session);
                      respond(Reply::none());
                    }),
      short_command("update_channel_ready",
                    [](CommandContext& context, Responder respond) {
                      respond(Reply::of(update_channel_ready(context.shell.component_settings())));
                    }),
      short_command("open_ffmpeg_install_help",
                    [](CommandContext& context, Responder respond) {
                      // The reply goes out from the callback, once the help opener reports whether
                      // it opened; a failed status becomes a failure reply carrying its error
                      // text.
                      open_ffmpeg_install_help(context.shell, [respond](const qc_engine::Status& opened) {
                        respond(opened ? Reply::none() : Reply::failure(opened.error()));
                      });
                    }),
  };
  return table;
}

}  // namespace moravel_qc
