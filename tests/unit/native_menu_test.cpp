/*
 * Checks the native menu. build_menu gives File and Help sections whose items carry an id, a label
 * with an & mnemonic, an accelerator and a quit flag. handle_menu_event forwards open, save-as,
 * print and home to the page as menu events, while the host itself handles about and support.
 */
#include "core/native_menu.h"

#include <gtest/gtest.h>

#include "core/app_config.h"
#include "fake_command_host.h"

namespace quillary {
namespace {

// A row with empty id, label and accelerator is a separator. Only Exit sets the quit flag, and it
// has no accelerator.
TEST(NativeMenu, ItemsLabelsAndAccelerators) {
  const auto menu = build_menu();
  ASSERT_EQ(menu.size(), 2u);
  EXPECT_EQ(menu[0].text, "&File");
  EXPECT_EQ(menu[1].text, "&Help");
  using Row = std::tuple<std::string, std::string, std::string, bool>;
  const std::vector<Row> file = {
      {"open", "&Open\u2026", "CmdOrCtrl+O", false},
      {"save-as", "Save &As\u2026", "CmdOrCtrl+Shift+S", false},
      {"print", "&Print\u2026", "CmdOrCtrl+P", false},
      {"", "", "", false},  // separator
      {"home", "All &Tools", "CmdOrCtrl+H", false},
      {"", "", "", false},
      {"quit", "E&xit", "", true},
  };
  const std::vector<Row> help = {
      {"support", "Contact &Support", "", false},
      {"about", "&About Quillary", "", false},
  };
  const auto rows = [](const Menu& m) {
    std::vector<Row> out;
    for (const auto& i : m.items) out.emplace_back(i.id, i.text, i.accelerator, i.quit);
    return out;
  };
  EXPECT_EQ(rows(menu[0]), file);
  EXPECT_EQ(rows(menu[1]), help);
  // Copy, paste, cut, select-all and undo stay with the page's fields.
  for (const auto& section : menu) {
    for (const auto& item : section.items) {
      for (const char* taken : {"+C", "+V", "+X", "+A", "+Z"}) {
        EXPECT_EQ(item.accelerator.find(taken), std::string::npos) << item.id;
      }
    }
  }
}

TEST(NativeMenu, EventsAboutBoxAndContactPage) {
  testing::FakeCommandHost host;
  AppConfig config;
  config.site_origin = "https://quillary.korvane.com";
  config.version = "5.0.0";
  // Each page-handled id becomes a "menu" event whose payload is the id as a JSON string.
  for (const char* id : {"open", "save-as", "print", "home"}) handle_menu_event(id, host, config);
  ASSERT_EQ(host.events.size(), 4u);
  EXPECT_EQ(host.events[0], (std::pair<std::string, std::string>{"menu", "\"open\""}));
  EXPECT_EQ(host.events[1].second, "\"save-as\"");
  EXPECT_EQ(host.events[3].second, "\"home\"");

  // The about box is an info dialog whose text includes the version taken from the config.
  handle_menu_event("about", host, config);
  EXPECT_EQ(host.calls.back(), "info:About Quillary");
  EXPECT_EQ(host.info_text,
            "Quillary by Korvane\nDesktop 5.0.0\n\nFast, private PDF tools.\n"
            "All processing happens on this computer.");

  host.opener_error = "no browser";  // ignored: the user sees nothing
  handle_menu_event("support", host, config);
  // Support opens the site origin's contact page. The opener's failure raises no event or dialog,
  // so the event count stays at four.
  EXPECT_EQ(host.calls.back(), "open:https://quillary.korvane.com/contact");
  EXPECT_EQ(host.events.size(), 4u);
}

}  // namespace
}  // namespace quillary
