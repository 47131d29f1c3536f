/*
 * Checks the generated app config and the CSP helpers. The config part covers identity, origins,
 * the main window, the host command allowlist and the policy text. The helper part covers parsing
 * and rewriting policy text, and completing a policy for a page. Completion draws nonces from a
 * counter, so every expected policy and page is a fixed string.
 */
#include <gtest/gtest.h>

#include "core/app_config.h"
#include "core/csp.h"

namespace quillary {
namespace {

TEST(Config, IdentityWindowAndCommands) {
  AppConfig c = generate_context();
  EXPECT_EQ(c.product_name, "Quillary");
  EXPECT_EQ(c.version, "5.0.0");
  EXPECT_EQ(c.identifier, "com.korvane.quillary");
  EXPECT_EQ(c.site_origin, "https://quillary.korvane.com");
  EXPECT_EQ(c.app_origin, "app://localhost");
  EXPECT_EQ(c.ipc_origin, "ipc://localhost");
  EXPECT_EQ(c.window.label, "main");
  EXPECT_EQ(c.window.url, "index.html");
  EXPECT_EQ(c.window.title, "Quillary");
  EXPECT_EQ(c.window.width, 1280);
  EXPECT_EQ(c.window.height, 800);
  EXPECT_EQ(c.window.min_width, 960);
  EXPECT_EQ(c.window.min_height, 600);
  EXPECT_TRUE(c.window.center);
  EXPECT_FALSE(c.window.visible);
  EXPECT_FALSE(c.window.drag_drop_enabled);
  // Each of these names must be accepted as a host command.
  for (std::string_view cmd : {"frontend_ready", "pick_open_path", "pick_save_path", "save_bytes",
                               "read_pdf", "open_external", "set_window_title", "notify"})
    EXPECT_TRUE(is_host_command(c, cmd)) << cmd;
  // Matching is exact: case, trailing spaces and plugin-style names all fail.
  for (std::string_view cmd : {"", "plugin:dialog|open", "open", "Notify", "read_pdf "})
    EXPECT_FALSE(is_host_command(c, cmd)) << cmd;
  // Eight entries means the list above is the whole allowlist.
  EXPECT_EQ(c.host_commands.size(), 8u);
}

TEST(Config, PolicyText) {
  // Compared as one string, so directive order and separators are fixed.
  EXPECT_EQ(generate_context().csp,
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: blob:; font-src 'self' data:; "
            "connect-src 'self' ipc: ipc://localhost data: blob:; worker-src 'self' blob:; "
            "object-src 'none'; base-uri 'none'; form-action 'self'");
}

TEST(Policy, ParseAndWriteRoundTrip) {
  // Parsing trims and collapses runs of spaces and tabs, drops the empty directive between ";;",
  // and keeps img-src even though it has no sources.
  auto d = parse_policy("  default-src  'self' ;script-src\t'self' a: ;; img-src");
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[1].name, "script-src");
  EXPECT_EQ(d[1].sources, (std::vector<std::string>{"'self'", "a:"}));
  EXPECT_TRUE(d[2].sources.empty());
  // Writing joins directives with "; " and sources with single spaces.
  EXPECT_EQ(write_policy(d), "default-src 'self'; script-src 'self' a:; img-src");
}

TEST(Policy, Completion) {
  // The counter starts at 41 and pre-increments, so the first nonce is 42. The cases share it: the
  // third case takes 42 and 43, the fourth takes 44. Reordering or inserting cases shifts every
  // later expected value.
  std::uint64_t next = 41;
  auto nonce = [&] { return ++next; };
  struct Case {
    std::string_view policy, page;
    std::vector<std::string> hashes;
    std::string_view want_policy, want_page;
  } cases[] = {
      // Nothing to add: the policy is only rewritten.
      {"default-src 'self';  style-src 'self' 'unsafe-inline'",
       "<p>",
       {},
       "default-src 'self'; style-src 'self' 'unsafe-inline'",
       "<p>"},
      // Hashes after 'self'; a missing script-src is created.
      {"default-src 'none'",
       "",
       {"'sha256-A'", "'sha256-B'"},
       "default-src 'none'; script-src 'self' 'sha256-A' 'sha256-B'",
       ""},
      // Script nonces come before the hashes, one per placeholder, in order.
      {"script-src 'self'",
       "<script nonce=\"__HOST_SCRIPT_NONCE__\"></script><script nonce=\"__HOST_SCRIPT_NONCE__\">",
       {"'sha256-H'"},
       "script-src 'self' 'nonce-42' 'nonce-43' 'sha256-H'",
       "<script nonce=\"42\"></script><script nonce=\"43\">"},
      // Style nonces go to style-src, which gains 'self' if it lacked it.
      {"style-src 'unsafe-inline'",
       "<style nonce=\"__HOST_STYLE_NONCE__\">",
       {},
       "style-src 'unsafe-inline' 'self' 'nonce-44'",
       "<style nonce=\"44\">"},
  };
  for (const auto& c : cases) {
    // Each call both rewrites the policy and swaps each placeholder in the page for its nonce.
    auto out = complete_policy(c.policy, c.page, c.hashes, nonce);
    EXPECT_EQ(out.policy, c.want_policy);
    EXPECT_EQ(out.body, c.want_page);
  }
}

// Two calls should differ, which only holds with very high probability.
TEST(Policy, RandomNoncesDiffer) { EXPECT_NE(random_nonce(), random_nonce()); }

}  // namespace
}  // namespace quillary
