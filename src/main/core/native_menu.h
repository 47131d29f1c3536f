// The window's menu bar as data, its events, and the About box text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillary {

class CommandHost;
struct AppConfig;

struct MenuItem {
  std::string id;           // empty for a separator
  std::string text;         // "&" marks the access key
  std::string accelerator;  // "CmdOrCtrl+Shift+S", or empty
  bool quit = false;        // the platform's own Quit item
};

struct Menu {
  std::string text;
  std::vector<MenuItem> items;
};

// "&File" and "&Help"; in every text "&" marks the access key.
std::vector<Menu> build_menu();

inline constexpr const char* kAboutTitle = "About Quillary";
std::string about_text(std::string_view version);

// What a chosen menu item does: the About box and Contact Support here, the
// rest goes to the page as the event "menu".
void handle_menu_event(std::string_view id, CommandHost& host, const AppConfig& config);

}  // namespace quillary
