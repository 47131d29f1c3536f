// The window's menu bar as data, its events, and the About box text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillary {

class CommandHost;
struct AppConfig;

struct MenuEntry {
  enum class Kind { Item, Separator, Quit };
  Kind kind = Kind::Item;
  std::string id;
  std::string label;        // "&" marks the access key
  std::string accelerator;  // "CmdOrCtrl+Shift+S", or empty
};

struct MenuSection {
  std::string label;
  std::vector<MenuEntry> entries;
};

std::vector<MenuSection> build_menu();

// A parsed accelerator: one key with Ctrl (CmdOrCtrl) and optionally Shift.
struct AcceleratorKey {
  char key = 0;  // lower-case letter or digit
  bool ctrl = false;
  bool shift = false;
};
std::optional<AcceleratorKey> parse_accelerator(std::string_view text);

// "&" access keys in the toolkit's "_" notation ("&Open…" → "_Open…"; "_" doubled).
std::string mnemonic_label(std::string_view label);

inline constexpr const char* kAboutTitle = "About Quillary";
std::string about_text(std::string_view version);

// What a chosen menu item does: the About box and Contact Support here, the
// rest goes to the page as the event "menu".
void handle_menu_event(std::string_view id, CommandHost& host, const AppConfig& config);

}  // namespace quillary
