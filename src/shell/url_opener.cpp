/*
 * Hands an address to the desktop's default handler without blocking the main loop. open_uri takes
 * the parent window's display, or the default one, makes a launch context stamped with the current
 * time, and starts the asynchronous launch. on_launched later turns the launcher's result into
 * success or a failure for the callback.
 */
#include "shell/url_opener.hpp"

#include "shell/gobject_ptr.hpp"

namespace moravel_qc {

namespace {

void on_launched(GObject*, GAsyncResult* result, gpointer data) {
  // Takes back ownership of the callback that open_uri put on the heap, so it is freed after its
  // single call on either branch.
  std::unique_ptr<ShellServices::Opened> answer(static_cast<ShellServices::Opened*>(data));
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri_finish(result, &error)) {
    (*answer)(qc_engine::success());
  } else {
    (*answer)(qc_engine::fail(error ? error->message : "the address could not be opened"));
    g_clear_error(&error);
  }
}

}  // namespace

void open_uri(GtkWindow* parent, const std::string& uri, ShellServices::Opened done) {
  GdkDisplay* display = parent ? gtk_widget_get_display(GTK_WIDGET(parent)) : gdk_display_get_default();
  GObjectPtr<GdkAppLaunchContext> context(display ? gdk_display_get_app_launch_context(display) : nullptr);
  if (context) gdk_app_launch_context_set_timestamp(context.get(), GDK_CURRENT_TIME);
  g_app_info_launch_default_for_uri_async(uri.c_str(), context ? G_APP_LAUNCH_CONTEXT(context.get()) : nullptr, nullptr,
                                          on_launched, new ShellServices::Opened(std::move(done)));
}

}  // namespace moravel_qc
