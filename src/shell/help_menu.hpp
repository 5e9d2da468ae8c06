#pragma once
// The menu bar: the default menus, with the four Help items added to the Help submenu.
#include <gtk/gtk.h>

#include <functional>
#include <ostream>

#include "commands/shell_services.hpp"
#include "qc_engine/result.hpp"

namespace moravel_qc {

// The shell's default menu bar: File (Quit) and an empty Help submenu, which carries the id
// "help" (read it with menu_entry_id).
GtkWidget* default_menu_bar(std::function<void()> quit);

// The id a menu entry was made with, or null.
const char* menu_entry_id(GtkWidget* entry);

// The item with this id anywhere in the bar or its submenus, or null.
GtkWidget* find_menu_item(GtkWidget* menu_shell, const char* id);

// Adds the Help items to the default menu bar; the bar is returned unchanged when it has no
// Help submenu. Choosing an item runs handle_menu_event on the main thread.
qc_engine::Result<GtkWidget*> build_menu(GtkWidget* menu_bar, ShellServices& shell, std::ostream& diagnostics);

}  // namespace moravel_qc
