#include "shell/url_opener.hpp"

namespace moravel_qc {

void open_uri(GtkWindow* parent, const std::string& uri, ShellServices::Opened done) {
  GdkDisplay* display = parent ? gtk_widget_get_display(GTK_WIDGET(parent)) : gdk_display_get_default();
  GdkAppLaunchContext* context = display ? gdk_display_get_app_launch_context(display) : nullptr;
  if (context) gdk_app_launch_context_set_timestamp(context, GDK_CURRENT_TIME);
  g_app_info_launch_default_for_uri_async(
      uri.c_str(), context ? G_APP_LAUNCH_CONTEXT(context) : nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        auto* answer = static_cast<ShellServices::Opened*>(data);
        GError* error = nullptr;
        if (g_app_info_launch_default_for_uri_finish(result, &error)) {
          (*answer)(qc_engine::success());
        } else {
          (*answer)(qc_engine::fail(error ? error->message : "the address could not be opened"));
          g_clear_error(&error);
        }
        delete answer;
      },
      new ShellServices::Opened(std::move(done)));
  if (context) g_object_unref(context);
}

}  // namespace moravel_qc
