#pragma once
// The Help menu's four items and what choosing each does.
#include <ostream>
#include <string_view>

#include "commands/shell_services.hpp"

namespace moravel_qc {

struct MenuItem {
  std::string_view id;
  std::string_view label;
};

// In the order they read from the top of the Help menu. The GTK layer prepends the first one
// after appending the other three, so it stays first whatever the default menu holds.
inline constexpr MenuItem kHelpMenuItems[] = {
    {"qc-check-for-updates", "Check for Updates…"},
    {"qc-about", "About Moravel QC"},
    {"qc-third-party-licenses", "Legal…"},
    {"qc-ffmpeg-help", "How to install FFmpeg"},
};

// Answers a chosen menu item on the main thread without waiting for a box or a browser.
// Failures to reach the page go to diagnostics (standard error in the application).
// Any other id is ignored.
void handle_menu_event(std::string_view id, ShellServices& shell, std::ostream& diagnostics);

}  // namespace moravel_qc
