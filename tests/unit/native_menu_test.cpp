#include "core/native_menu.h"

#include <gtest/gtest.h>

#include "core/app_config.h"
#include "fake_command_host.h"

namespace quillary {
namespace {

TEST(NativeMenu, ItemsLabelsAndAccelerators) {
  const auto menu = build_menu();
  ASSERT_EQ(menu.size(), 2u);
  EXPECT_EQ(menu[0].label, "&File");
  EXPECT_EQ(menu[1].label, "&Help");
  using K = MenuEntry::Kind;
  const std::vector<std::tuple<K, std::string, std::string, std::string>> file = {
      {K::Item, "open", "&Open\u2026", "CmdOrCtrl+O"},
      {K::Item, "save-as", "Save &As\u2026", "CmdOrCtrl+Shift+S"},
      {K::Item, "print", "&Print\u2026", "CmdOrCtrl+P"},
      {K::Separator, "", "", ""},
      {K::Item, "home", "All &Tools", "CmdOrCtrl+H"},
      {K::Separator, "", "", ""},
      {K::Quit, "quit", "E&xit", ""},
  };
  ASSERT_EQ(menu[0].entries.size(), file.size());
  for (std::size_t i = 0; i < file.size(); ++i) {
    const auto& e = menu[0].entries[i];
    EXPECT_EQ(std::tie(e.kind, e.id, e.label, e.accelerator), file[i]) << i;
  }
  ASSERT_EQ(menu[1].entries.size(), 2u);
  EXPECT_EQ(menu[1].entries[0].id, "support");
  EXPECT_EQ(menu[1].entries[0].label, "Contact &Support");
  EXPECT_EQ(menu[1].entries[1].id, "about");
  EXPECT_EQ(menu[1].entries[1].label, "&About Quillary");
  // Copy, paste, cut, select-all and undo stay with the page's fields.
  for (const auto& section : menu)
    for (const auto& e : section.entries) {
      if (auto a = parse_accelerator(e.accelerator)) {
        EXPECT_EQ(std::string("cvxaz").find(a->key), std::string::npos) << e.id;
      }
    }
}

TEST(NativeMenu, AcceleratorAndMnemonicNotation) {
  auto a = parse_accelerator("CmdOrCtrl+Shift+S");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->key, 's');
  EXPECT_TRUE(a->ctrl);
  EXPECT_TRUE(a->shift);
  a = parse_accelerator("CmdOrCtrl+O");
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->shift);
  EXPECT_FALSE(parse_accelerator(""));
  EXPECT_FALSE(parse_accelerator("Hyper+O"));
  EXPECT_FALSE(parse_accelerator("CmdOrCtrl+F12"));

  EXPECT_EQ(mnemonic_label("&Open\u2026"), "_Open\u2026");
  EXPECT_EQ(mnemonic_label("Save &As\u2026"), "Save _As\u2026");
  EXPECT_EQ(mnemonic_label("Fish && Chips_1"), "Fish & Chips__1");
}

TEST(NativeMenu, EventsAboutBoxAndContactPage) {
  testing::FakeCommandHost host;
  AppConfig config;
  config.site_origin = "https://quillary.korvane.com";
  config.version = "5.0.0";
  for (const char* id : {"open", "save-as", "print", "home"}) handle_menu_event(id, host, config);
  ASSERT_EQ(host.events.size(), 4u);
  EXPECT_EQ(host.events[0], (std::pair<std::string, std::string>{"menu", "\"open\""}));
  EXPECT_EQ(host.events[1].second, "\"save-as\"");
  EXPECT_EQ(host.events[3].second, "\"home\"");

  handle_menu_event("about", host, config);
  EXPECT_EQ(host.calls.back(), "info:About Quillary");
  EXPECT_EQ(host.info_text,
            "Quillary by Korvane\nDesktop 5.0.0\n\nFast, private PDF tools.\n"
            "All processing happens on this computer.");

  host.opener_error = "no browser";  // ignored: the user sees nothing
  handle_menu_event("support", host, config);
  EXPECT_EQ(host.calls.back(), "open:https://quillary.korvane.com/contact");
  EXPECT_EQ(host.events.size(), 4u);
}

}  // namespace
}  // namespace quillary
