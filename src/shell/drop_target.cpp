/*
 * Turns GTK drag-and-drop of files onto the window into pushes to the page: Enter with the paths,
 * Over while moving, Leave, and Drop. All four handlers sit on the window, and two flags carry a
 * drag's state between them: drag_known_ marks that its Enter has gone, and dropping_ marks a drop
 * waiting for its data. Both the first motion and the drop fetch the URI list, and on_data tells
 * which one asked by dropping_. A leave is delayed so that a drop right after it can cancel it.
 */
#include "shell/drop_target.hpp"

#include <vector>

#include "bridge/pushes.hpp"
#include "qc_engine/text.hpp"
#include "shell/gobject_ptr.hpp"

namespace moravel_qc {

namespace {

// GTK reports a leave just before a drop; the leave waits this long so a drop can cancel it.
constexpr guint kLeaveSettleMs = 50;

GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

}  // namespace

DropTarget::DropTarget(DroppedPaths& dropped, std::function<void(std::string)> push)
    : dropped_(dropped), push_(std::move(push)) {}

void DropTarget::attach(GtkWidget* window, GtkWidget* view) {
  // The view stops being a drop destination of its own, so drags over it reach the window's
  // handlers below.
  gtk_drag_dest_unset(view);
  static GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
  // With no default handling, these handlers must answer motion and drop themselves; only file URI
  // lists are offered, as a copy.
  gtk_drag_dest_set(window, GtkDestDefaults(0), targets, 1, GDK_ACTION_COPY);
  g_signal_connect(window, "drag-motion", G_CALLBACK(on_motion), this);
  g_signal_connect(window, "drag-leave", G_CALLBACK(on_leave), this);
  g_signal_connect(window, "drag-drop", G_CALLBACK(on_drop), this);
  g_signal_connect(window, "drag-data-received", G_CALLBACK(on_data), this);
}

void DropTarget::cancel_pending_leave() {
  if (pending_leave_) g_source_remove(pending_leave_);
  pending_leave_ = 0;
}

gboolean DropTarget::on_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer self) {
  auto* target = static_cast<DropTarget*>(self);
  target->cancel_pending_leave();
  // Only the first motion of a drag fetches its paths; every later one sends Over without them.
  if (!target->drag_known_) {
    target->drag_known_ = true;
    gtk_drag_get_data(widget, context, uri_list(), time);  // enter goes out with the paths
  } else {
    target->push_(drag_drop_push(DragKind::Over, {}));
  }
  // Without defaults, each motion must state the action, or the drag is shown as refused.
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void DropTarget::on_leave(GtkWidget*, GdkDragContext*, guint, gpointer self) {
  auto* target = static_cast<DropTarget*>(self);
  target->cancel_pending_leave();
  // A new leave replaces one still pending, so at most one timer runs.
  target->pending_leave_ = g_timeout_add(kLeaveSettleMs, on_leave_settled, target);
}

gboolean DropTarget::on_leave_settled(gpointer self) {
  auto* target = static_cast<DropTarget*>(self);
  target->pending_leave_ = 0;
  // A leave that settles during a drop sends nothing; on_data resets drag_known_ once the drop's
  // data arrives.
  if (!target->dropping_) {
    target->drag_known_ = false;
    target->push_(drag_drop_push(DragKind::Leave, {}));
  }
  return G_SOURCE_REMOVE;
}

gboolean DropTarget::on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer self) {
  auto* target = static_cast<DropTarget*>(self);
  target->cancel_pending_leave();
  target->dropping_ = true;
  gtk_drag_get_data(widget, context, uri_list(), time);
  return TRUE;
}

void DropTarget::on_data(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                         guint time, gpointer self) {
  auto* target = static_cast<DropTarget*>(self);
  std::vector<std::string> paths;
  GHeld<gchar*, g_strfreev> uris(gtk_selection_data_get_uris(selection));
  // URIs that name no local file, such as an http one, give no path and are skipped; a null list
  // gives no paths.
  for (gchar** uri = uris.get(); uri && *uri; ++uri) {
    GText path(g_filename_from_uri(*uri, nullptr, nullptr));
    if (path) paths.emplace_back(path.get());
  }
  if (target->dropping_) {
    // Only a drop keeps its paths, and the page gets the texts remember returns; Enter sends them
    // as lossy UTF-8 and keeps nothing.
    const auto texts = target->dropped_.remember(std::move(paths));
    target->push_(drag_drop_push(DragKind::Drop, texts));
    // Reported as done, with the source asked not to delete its files.
    gtk_drag_finish(context, TRUE, FALSE, time);
    target->dropping_ = false;
    target->drag_known_ = false;
  } else {
    std::vector<std::string> texts;
    for (const auto& path : paths) texts.push_back(qc_engine::lossy_utf8(path));
    target->push_(drag_drop_push(DragKind::Enter, texts));
  }
}

}  // namespace moravel_qc
