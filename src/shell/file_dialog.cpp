/*
 * Lets a worker thread show a native open or save chooser and block until the user answers.
 * run_file_dialog posts show_dialog to the main thread and then waits on a shared Wait. The
 * chooser's response signal runs on_response, which stores the answer, sets done and wakes the
 * worker. The worker holds the Wait, and so does a heap-held shared_ptr copy owned by the signal
 * connection, so it lives until both sides have let go.
 */
#include "shell/file_dialog.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>

#include "shell/gobject_ptr.hpp"
#include "shell/main_thread.hpp"

namespace moravel_qc {

namespace {

using Answer = qc_engine::Result<std::optional<std::string>>;

// The worker waits on this; the dialog's response fills it.
struct Wait {
  std::mutex mutex;
  std::condition_variable done_signal;
  bool done = false;
  Answer answer = std::optional<std::string>();
};

// Any response other than accept, such as cancel or closing the chooser, leaves the answer as an
// empty optional.
void on_response(GtkNativeDialog* native, gint response, gpointer data) {
  const GObjectPtr<GtkNativeDialog> dialog(native);  // the reference show_dialog made
  auto& state = **static_cast<std::shared_ptr<Wait>*>(data);
  Answer answer = std::optional<std::string>();
  if (response == GTK_RESPONSE_ACCEPT) {
    GText path(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native)));
    // A null filename means the chosen location has no local path, and that is reported as a
    // failure rather than as a cancel.
    if (path)
      answer = std::optional<std::string>(path.get());
    else
      answer = qc_engine::fail("The chosen location is not a file on this computer.");
  }
  {
    std::lock_guard lock(state.mutex);
    state.answer = std::move(answer);
    state.done = true;
  }
  state.done_signal.notify_all();
}

// Runs when the response handler is disconnected and frees the heap shared_ptr copy that
// show_dialog gave the signal.
void release_wait(gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Wait>*>(data); }

// Main thread.
void show_dialog(GtkWindow* parent, const FileDialog& dialog, bool save, const std::shared_ptr<Wait>& wait) {
  // Its reference goes to on_response, which lets go of it once the dialog has answered.
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      dialog.title.c_str(), parent, save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
      save ? "_Save" : "_Open", "_Cancel");
  if (!dialog.extensions.empty()) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, dialog.filter_name.c_str());
    for (const auto& extension : dialog.extensions) {
      // Each extension is matched both as given and in ASCII upper case, so "mov" adds "*.mov" and
      // "*.MOV".
      gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
      GText upper(g_ascii_strup(extension.c_str(), -1));
      gtk_file_filter_add_pattern(filter, (std::string("*.") + upper.get()).c_str());
    }
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
  }
  if (save) {
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
    if (dialog.default_name) gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), dialog.default_name->c_str());
  }
  g_signal_connect_data(chooser, "response", G_CALLBACK(on_response), new std::shared_ptr<Wait>(wait), release_wait,
                        GConnectFlags(0));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

Answer run_file_dialog(GtkWindow* parent, const FileDialog& dialog, bool save) {
  // Waiting on the thread that owns the default context would block the very loop that must show
  // the dialog, so this case fails at once.
  if (g_main_context_is_owner(g_main_context_default()))
    return qc_engine::fail("A file dialog was asked for on the window's own thread.");
  auto wait = std::make_shared<Wait>();
  run_on_main([parent, dialog, save, wait] { show_dialog(parent, dialog, save, wait); });
  std::unique_lock lock(wait->mutex);
  wait->done_signal.wait(lock, [&] { return wait->done; });
  return wait->answer;
}

}  // namespace moravel_qc
