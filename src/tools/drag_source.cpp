// A drag source for the end-to-end tests: a small window that drags the files named on its
// command line as text/uri-list. Pressing on it and moving the pointer starts the drag; the
// test drives the pointer itself, so the window only says on stdout what it is doing:
//   ready X Y WIDTH HEIGHT   mapped on screen at that place, in root coordinates
//   begin                    the drag has started
//   sent                     the destination asked for the URIs and got them
//   failed RESULT            the drag ended without a drop (GtkDragResult)
//   end                      the drag is over, either way
#include <gtk/gtk.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 160, kHeight = 100, kMargin = 40;

struct Source {
  std::vector<std::string> uris;
  bool announced = false;
};

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: moravel_qc_drag_source ABSOLUTE-PATH...\n");
    return 2;
  }
  Source source;
  for (int i = 1; i < argc; ++i) {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(argv[i], nullptr, &error);  // escapes every byte a URI may not hold
    if (!uri) {
      std::fprintf(stderr, "%s: %s\n", argv[i], error->message);
      g_error_free(error);
      return 2;
    }
    source.uris.emplace_back(uri);
    g_free(uri);
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Drag source");
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_container_add(GTK_CONTAINER(window), gtk_label_new("Drag me"));
  // Top right, clear of the application's window, which opens at the top left.
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);  // a display may name no primary one
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  gtk_window_move(GTK_WINDOW(window), area.x + area.width - kWidth - kMargin, area.y + kMargin);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  static GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
  gtk_drag_source_set(window, GDK_BUTTON1_MASK, targets, 1, GDK_ACTION_COPY);

  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer data) -> gboolean {
                     auto* self = static_cast<Source*>(data);
                     if (self->announced) return FALSE;
                     self->announced = true;
                     // The server has the window where it says before the test presses on it.
                     gdk_display_sync(gtk_widget_get_display(widget));
                     gint x = 0;
                     gint y = 0;
                     gdk_window_get_origin(gtk_widget_get_window(widget), &x, &y);
                     std::printf("ready %d %d %d %d\n", x, y, gtk_widget_get_allocated_width(widget),
                                 gtk_widget_get_allocated_height(widget));
                     std::fflush(stdout);
                     return FALSE;
                   }),
                   &source);
  g_signal_connect(window, "drag-begin", G_CALLBACK(+[](GtkWidget*, GdkDragContext*) { say("begin"); }), nullptr);
  g_signal_connect(
      window, "drag-data-get",
      G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint, guint, gpointer data) {
        auto* self = static_cast<Source*>(data);
        std::vector<gchar*> list;
        for (auto& uri : self->uris) list.push_back(uri.data());
        list.push_back(nullptr);
        gtk_selection_data_set_uris(selection, list.data());
        say("sent");
      }),
      &source);
  g_signal_connect(window, "drag-failed",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkDragResult result) -> gboolean {
                     std::printf("failed %d\n", static_cast<int>(result));
                     std::fflush(stdout);
                     return TRUE;  // no animation back to the source: the test moves on at once
                   }),
                   nullptr);
  g_signal_connect(window, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*) { say("end"); }), nullptr);

  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
