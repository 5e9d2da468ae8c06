#pragma once
// Files dragged onto the window, handed to the page as enter, over, drop and leave.
#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "bridge/dropped_paths.hpp"

namespace moravel_qc {

class DropTarget {
 public:
  // push takes a message for the page; it runs on the main thread.
  DropTarget(DroppedPaths& dropped, std::function<void(std::string)> push);
  DropTarget(const DropTarget&) = delete;
  DropTarget& operator=(const DropTarget&) = delete;

  // The window takes drops of file lists over from the web view, which would navigate to them.
  // Main thread, once; the target must outlive the window.
  void attach(GtkWidget* window, GtkWidget* view);

 private:
  static gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer self);
  static void on_leave(GtkWidget*, GdkDragContext*, guint, gpointer self);
  static gboolean on_leave_settled(gpointer self);
  static gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer self);
  static void on_data(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint time,
                      gpointer self);
  void cancel_pending_leave();

  DroppedPaths& dropped_;
  std::function<void(std::string)> push_;
  // A drag in progress over the window.
  bool drag_known_ = false;
  bool dropping_ = false;
  guint pending_leave_ = 0;
};

}  // namespace moravel_qc
