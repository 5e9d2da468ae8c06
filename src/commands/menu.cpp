/*
 * Turns a chosen Help menu id into its action: an about box built from the shell's version, the
 * FFmpeg guide in the browser, or an event to the main window. Nothing here waits; a failed event
 * is written to diagnostics.
 */
#include "commands/menu.hpp"

#include "commands/dispatcher.hpp"

namespace moravel_qc {

void handle_menu_event(std::string_view id, ShellServices& shell, std::ostream& diagnostics) {
  if (id == "qc-about") {
    shell.show_message(
        "Moravel Film Quality Control",
        "Version " + shell.app_version() + "\nPublished by Tarnwell LLC\n" + std::string(kDownloadPageAddress));
  } else if (id == "qc-ffmpeg-help") {
    // The callback holds the shell by reference and may run after this function returns, so the
    // shell must outlive the browser's answer.
    open_ffmpeg_install_help(shell, [&shell](const qc_engine::Status& opened) {
      if (!opened) shell.show_message("Moravel QC", "Couldn’t open the FFmpeg installation guide. " + opened.error());
    });
  } else if (id == "qc-check-for-updates") {
    if (const auto sent = shell.emit_to_main("qc-check-for-updates"); !sent)
      diagnostics << "Could not open QC’s update checker: " << sent.error() << '\n';
  } else if (id == "qc-third-party-licenses") {
    if (const auto sent = shell.emit_to_main("qc-third-party-licenses"); !sent)
      diagnostics << "Could not open QC’s third-party licenses: " << sent.error() << '\n';
  }
}

}  // namespace moravel_qc
