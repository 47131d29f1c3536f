#include "core/native_menu.h"

#include <nlohmann/json.hpp>

#include "core/app_config.h"
#include "core/command_host.h"

namespace quillary {

std::vector<MenuSection> build_menu() {
  using K = MenuEntry::Kind;
  return {
      {"&File",
       {
           {K::Item, "open", "&Open\u2026", "CmdOrCtrl+O"},
           {K::Item, "save-as", "Save &As\u2026", "CmdOrCtrl+Shift+S"},
           {K::Item, "print", "&Print\u2026", "CmdOrCtrl+P"},
           {K::Separator, "", "", ""},
           {K::Item, "home", "All &Tools", "CmdOrCtrl+H"},
           {K::Separator, "", "", ""},
           {K::Quit, "quit", "E&xit", ""},
       }},
      {"&Help",
       {
           {K::Item, "support", "Contact &Support", ""},
           {K::Item, "about", "&About Quillary", ""},
       }},
  };
}

std::optional<AcceleratorKey> parse_accelerator(std::string_view text) {
  AcceleratorKey accel;
  while (true) {
    const std::size_t plus = text.find('+');
    if (plus == std::string_view::npos) break;
    const std::string_view modifier = text.substr(0, plus);
    if (modifier == "CmdOrCtrl" || modifier == "Ctrl")
      accel.ctrl = true;
    else if (modifier == "Shift")
      accel.shift = true;
    else
      return std::nullopt;
    text.remove_prefix(plus + 1);
  }
  if (text.size() != 1) return std::nullopt;
  char c = text[0];
  if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return std::nullopt;
  accel.key = c;
  return accel;
}

std::string mnemonic_label(std::string_view label) {
  std::string out;
  for (std::size_t i = 0; i < label.size(); ++i) {
    const char c = label[i];
    if (c == '&') {
      if (i + 1 < label.size() && label[i + 1] == '&') {
        out += '&';
        ++i;
      } else {
        out += '_';
      }
    } else if (c == '_') {
      out += "__";
    } else {
      out += c;
    }
  }
  return out;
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
    host.emit("menu", nlohmann::json(std::string(id)).dump());
  }
}

}  // namespace quillary
