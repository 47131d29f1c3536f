// The window's menu bar, built from the host's menu model.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace quillary::gtk {

// Builds the bar and registers its Ctrl accelerators on `window`, so that they
// work while the web view has the keyboard focus. `on_item` gets the id of every
// chosen item; `on_quit` runs for the predefined Exit item.
GtkWidget* build_menu_bar(GtkWindow* window, std::function<void(const std::string&)> on_item,
                          std::function<void()> on_quit);

}  // namespace quillary::gtk
