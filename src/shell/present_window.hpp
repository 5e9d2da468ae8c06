#pragma once
// Brings a window forward at another program's request (a later launch of this one).
#include <gtk/gtk.h>

namespace moravel_qc {

void present_window(GtkWidget* window);

}  // namespace moravel_qc
