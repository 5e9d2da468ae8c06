#pragma once
// The native open and save dialogs.
#include <gtk/gtk.h>

#include <optional>
#include <string>

#include "commands/shell_services.hpp"
#include "qc_engine/result.hpp"

namespace moravel_qc {

// Shows the dialog over parent on the main thread and waits for the chosen path, or none when
// cancelled. Called from a worker: on the main thread it would wait for itself, so it fails.
qc_engine::Result<std::optional<std::string>> run_file_dialog(GtkWindow* parent, const FileDialog& dialog, bool save);

}  // namespace moravel_qc
