/*
 * Builds the menu bar and connects its items to actions. Each item made by make_item carries a
 * string id in its object data; menu_entry_id reads it back, and find_entry and find_menu_item
 * match on it. default_menu_bar makes File, with a Quit item that runs the given callback, and an
 * empty Help submenu. build_menu then fills that submenu from kHelpMenuItems and sends each choice
 * to handle_menu_event, using the shell and diagnostics stored in a MenuContext.
 */
#include "shell/help_menu.hpp"

#include "commands/menu.hpp"

namespace moravel_qc {

namespace {

constexpr const char* kIdKey = "moravel-qc-menu-id";

GtkWidget* make_item(const char* id, const char* label) {
  GtkWidget* item = gtk_menu_item_new_with_label(label);
  // The id is copied and freed along with the item, so callers may pass temporary strings.
  g_object_set_data_full(G_OBJECT(item), kIdKey, g_strdup(id), g_free);
  gtk_widget_set_sensitive(item, TRUE);
  return item;
}

// Searches only the direct children of menu_shell and stops at the first match.
GtkWidget* find_entry(GtkWidget* menu_shell, const char* id) {
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu_shell));
  for (GList* it = children; it && !found; it = it->next) {
    const char* entry_id = menu_entry_id(GTK_WIDGET(it->data));
    if (entry_id && g_str_equal(entry_id, id)) found = GTK_WIDGET(it->data);
  }
  g_list_free(children);
  return found;
}

struct MenuContext {
  ShellServices* shell;
  std::ostream* diagnostics;
};

using Action = std::function<void()>;

void run_action(GtkMenuItem*, gpointer action) { (*static_cast<Action*>(action))(); }

void delete_action(gpointer action, GClosure*) { delete static_cast<Action*>(action); }

void delete_context(gpointer context) { delete static_cast<MenuContext*>(context); }

void on_help_item(GtkMenuItem* chosen, gpointer data) {
  const auto* context = static_cast<MenuContext*>(data);
  handle_menu_event(menu_entry_id(GTK_WIDGET(chosen)), *context->shell, *context->diagnostics);
}

}  // namespace

const char* menu_entry_id(GtkWidget* entry) {
  return static_cast<const char*>(g_object_get_data(G_OBJECT(entry), kIdKey));
}

// Checks this level first, then recurses depth first into each item's submenu, so a match in the
// bar wins over one nested deeper.
GtkWidget* find_menu_item(GtkWidget* menu_shell, const char* id) {
  GtkWidget* found = find_entry(menu_shell, id);
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu_shell));
  for (GList* it = children; it && !found; it = it->next) {
    GtkWidget* submenu = GTK_IS_MENU_ITEM(it->data) ? gtk_menu_item_get_submenu(GTK_MENU_ITEM(it->data)) : nullptr;
    if (submenu) found = find_menu_item(submenu, id);
  }
  g_list_free(children);
  return found;
}

GtkWidget* default_menu_bar(std::function<void()> quit) {
  GtkWidget* bar = gtk_menu_bar_new();
  GtkWidget* file = make_item("file", "File");
  GtkWidget* file_menu = gtk_menu_new();
  GtkWidget* quit_item = make_item("quit", "Quit");
  // The quit callback is moved to the heap, and delete_action frees it when the handler is
  // disconnected.
  g_signal_connect_data(quit_item, "activate", G_CALLBACK(run_action), new Action(std::move(quit)), delete_action,
                        GConnectFlags(0));
  gtk_menu_shell_append(GTK_MENU_SHELL(file_menu), quit_item);
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(file), file_menu);
  gtk_menu_shell_append(GTK_MENU_SHELL(bar), file);

  GtkWidget* help = make_item("help", "Help");
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(help), gtk_menu_new());
  gtk_menu_shell_append(GTK_MENU_SHELL(bar), help);
  return bar;
}

qc_engine::Result<GtkWidget*> build_menu(GtkWidget* menu_bar, ShellServices& shell, std::ostream& diagnostics) {
  if (!menu_bar || !GTK_IS_MENU_SHELL(menu_bar)) return qc_engine::fail("the default menu could not be made");
  GtkWidget* help = find_entry(menu_bar, "help");
  // A bar without a Help item or Help submenu is returned unchanged, not as a failure.
  if (!help || !GTK_IS_MENU_ITEM(help)) return menu_bar;
  GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(help));
  if (!submenu || !GTK_IS_MENU_SHELL(submenu)) return menu_bar;

  auto* context = new MenuContext{&shell, &diagnostics};
  // The submenu owns the context and deletes it when it is finalized. The items' handlers borrow
  // the same pointer, so shell and diagnostics must outlive the menu.
  g_object_set_data_full(G_OBJECT(submenu), "moravel-qc-menu-context", context, delete_context);
  const auto add = [&](const MenuItem& entry, bool first) {
    const std::string id(entry.id), label(entry.label);
    GtkWidget* item = make_item(id.c_str(), label.c_str());
    g_signal_connect(item, "activate", G_CALLBACK(on_help_item), context);
    if (first)
      gtk_menu_shell_prepend(GTK_MENU_SHELL(submenu), item);
    else
      gtk_menu_shell_append(GTK_MENU_SHELL(submenu), item);
    gtk_widget_show(item);
  };
  // Items 1 onward are appended in order and item 0 is prepended last, so it comes first even if
  // the submenu already had entries.
  for (size_t i = 1; i < std::size(kHelpMenuItems); ++i) add(kHelpMenuItems[i], false);
  add(kHelpMenuItems[0], true);
  return menu_bar;
}

}  // namespace moravel_qc
