/*
 * Builds a GTK menu bar from the shared menu model. Each section becomes a top-level mnemonic item
 * with a submenu, and each entry becomes an item whose activate handler carries its id, a quit
 * flag and a shared pointer to the caller's two callbacks. Activation goes through on_activate,
 * which picks the quit callback or the item callback with the id. All submenus share one
 * accelerator group attached to the window.
 */
#include "platform/gtk/menu_bar.h"

#include <memory>

#include "core/native_menu.h"

namespace quillary::gtk {

namespace {

// Shared by every item's data, so the callbacks live as long as any item does.
struct MenuActions {
  std::function<void(const std::string&)> on_item;
  std::function<void()> on_quit;
};

struct ItemData {
  std::shared_ptr<MenuActions> actions;
  std::string id;
  bool quit;
};

// Either callback may be empty; an empty one makes the activation do nothing.
void on_activate(GtkMenuItem*, gpointer data) {
  const auto* item = static_cast<ItemData*>(data);
  if (item->quit) {
    if (item->actions->on_quit) item->actions->on_quit();
  } else if (item->actions->on_item) {
    item->actions->on_item(item->id);
  }
}

}  // namespace

GtkWidget* build_menu_bar(GtkWindow* window, std::function<void(const std::string&)> on_item,
                          std::function<void()> on_quit) {
  auto actions = std::make_shared<MenuActions>(MenuActions{std::move(on_item), std::move(on_quit)});
  GtkAccelGroup* accels = gtk_accel_group_new();
  // Attached to the window, so the shortcuts fire at window level whichever widget has the focus.
  gtk_window_add_accel_group(window, accels);
  GtkWidget* bar = gtk_menu_bar_new();
  for (const MenuSection& section : build_menu()) {
    GtkWidget* top = gtk_menu_item_new_with_mnemonic(mnemonic_label(section.label).c_str());
    GtkWidget* menu = gtk_menu_new();
    // Sharing the group lets each submenu show the accelerators added below next to the items.
    gtk_menu_set_accel_group(GTK_MENU(menu), accels);
    for (const MenuEntry& entry : section.entries) {
      if (entry.kind == MenuEntry::Kind::Separator) {
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
        continue;
      }
      GtkWidget* item = gtk_menu_item_new_with_mnemonic(mnemonic_label(entry.label).c_str());
      // The widget name is the id with a prefix, e.g. id "open" gives "menu-open".
      gtk_widget_set_name(item, ("menu-" + entry.id).c_str());
      // Freed by the closure's destroy notify when the handler goes away with the item.
      auto* data = new ItemData{actions, entry.id, entry.kind == MenuEntry::Kind::Quit};
      g_signal_connect_data(item, "activate", G_CALLBACK(on_activate), data,
                            [](gpointer p, GClosure*) { delete static_cast<ItemData*>(p); },
                            GConnectFlags(0));
      // Only Ctrl and Shift are mapped; the key is a Unicode code point turned into a GDK keyval.
      if (auto accel = parse_accelerator(entry.accelerator)) {
        GdkModifierType mods = GdkModifierType(0);
        if (accel->ctrl) mods = GdkModifierType(mods | GDK_CONTROL_MASK);
        if (accel->shift) mods = GdkModifierType(mods | GDK_SHIFT_MASK);
        gtk_widget_add_accelerator(item, "activate", accels, gdk_unicode_to_keyval(accel->key), mods,
                                   GTK_ACCEL_VISIBLE);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }
  // The window keeps its own reference after gtk_window_add_accel_group, so dropping ours leaves
  // it the owner.
  g_object_unref(accels);
  return bar;
}

}  // namespace quillary::gtk
