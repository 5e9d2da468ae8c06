// Apart from the rest of the shell: X11's headers define names (Status) that the host uses.
#include "shell/present_window.hpp"

#include <gdk/gdkx.h>

namespace moravel_qc {

void present_window(GtkWidget* window) {
  // The request comes from no input event of this program, and window managers refuse focus
  // to one without a time of its own; the X server's clock gives the freshest time there is.
  GdkWindow* surface = gtk_widget_get_window(window);
  if (surface && GDK_IS_X11_WINDOW(surface))
    gtk_window_present_with_time(GTK_WINDOW(window), gdk_x11_get_server_time(surface));
  else
    gtk_window_present(GTK_WINDOW(window));
}

}  // namespace moravel_qc
