#pragma once
// The desktop's default handler for an address, as the browser behind "How to install FFmpeg".
#include <gtk/gtk.h>

#include <string>

#include "commands/shell_services.hpp"

namespace moravel_qc {

// Main thread. done runs once, in a later turn of the main loop, with the launcher's answer:
// no handler for the address and a handler that cannot be started are both failures there,
// though the hand-over itself returns at once.
void open_uri(GtkWindow* parent, const std::string& uri, ShellServices::Opened done);

}  // namespace moravel_qc
