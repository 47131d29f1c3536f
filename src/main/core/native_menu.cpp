/*
 * Builds the menu bar as plain data and handles a chosen item. About shows an info box with the
 * version text, Support opens the site's contact page, and every other id goes to the page as the
 * "menu" event carrying the id as a JSON string.
 */
#include "core/native_menu.h"

#include <nlohmann/json.hpp>

#include "core/app_config.h"
#include "core/command_host.h"

namespace quillary {

std::vector<Menu> build_menu() {
  // A default MenuItem has an empty id, which marks a separator.
  const MenuItem separator{};
  return {
      {"&File",
       {
           {"open", "&Open\u2026", "CmdOrCtrl+O"},
           {"save-as", "Save &As\u2026", "CmdOrCtrl+Shift+S"},
           {"print", "&Print\u2026", "CmdOrCtrl+P"},
           separator,
           {"home", "All &Tools", "CmdOrCtrl+H"},
           separator,
           {"quit", "E&xit", "", true},
       }},
      {"&Help",
       {
           {"support", "Contact &Support", ""},
           {"about", "&About Quillary", ""},
       }},
  };
}

std::string about_text(std::string_view version) {
  return "Quillary by Korvane\nDesktop " + std::string(version) +
         "\n\nFast, private PDF tools.\nAll processing happens on this computer.";
}

void handle_menu_event(std::string_view id, CommandHost& host, const AppConfig& config) {
  if (id == "about") {
    host.show_info_box(kAboutTitle, about_text(config.version));
  } else if (id == "support") {
    (void)host.open_url(config.site_origin + "/contact");
  } else {
    // JSON-encoding the id quotes it and escapes any special characters.
    host.emit("menu", nlohmann::json(std::string(id)).dump());
  }
}

}  // namespace quillary
