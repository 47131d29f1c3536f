/*
 * Checks the page packer by feeding it literal inputs and comparing exact outputs. It covers CSP
 * hash sources for script text, nonce placeholders in start tags, inline script extraction,
 * per-file served bytes, and the packed set's order, hashes, compression and duplicate check. Any
 * change to quoting, spacing or attribute order in those functions shows up here.
 */
#include "page_pack.h"

#include <gtest/gtest.h>

#include "core/asset_server.h"

namespace quillary::pack {
namespace {

TEST(PagePack, HashSourcesOfKnownInputs) {
  EXPECT_EQ(csp_hash_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(csp_hash_source("alert('Hello, world.');"),
            "'sha256-qznLcsROx4GACP2dm0UCKCzCG+HiZ1guq6ZZDob/Tng='");
  // A quoted "'sha256-" source is 2 quotes plus 7 prefix characters plus 44 base64 characters for
  // a 32-byte digest, which makes 53 for any input.
  EXPECT_EQ(csp_hash_source("x").size(), 53u);
}

// The cases require these rules: the placeholder goes straight after the tag name, before the
// existing attributes. Tag names and URL schemes match case-insensitively. Only absolute external
// scripts get a script nonce. Elements that already carry a nonce are left alone.
TEST(PagePack, NoncePlaceholders) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"<style>a{}</style>", "<style nonce=\"__HOST_STYLE_NONCE__\">a{}</style>"},
      {"<STYLE media=\"print\">", "<STYLE nonce=\"__HOST_STYLE_NONCE__\" media=\"print\">"},
      {"<script src=\"https://cdn.test/x.js\"></script>",
       "<script nonce=\"__HOST_SCRIPT_NONCE__\" src=\"https://cdn.test/x.js\"></script>"},
      {"<script type=module src='HTTP://a/b'>",
       "<script nonce=\"__HOST_SCRIPT_NONCE__\" type=module src='HTTP://a/b'>"},
      // Own-origin and inline scripts are left alone; so is an element with a nonce.
      {"<script src=\"/assets/index.js\"></script><script>1</script>",
       "<script src=\"/assets/index.js\"></script><script>1</script>"},
      {"<style nonce=\"n\">", "<style nonce=\"n\">"},
      // Not elements: a comment, a longer tag name, text inside a script.
      {"<!-- <style> --><stylesheet><script>'<style>'</script>",
       "<!-- <style> --><stylesheet><script>'<style>'</script>"},
      {"<link rel=stylesheet href=a.css><style>",
       "<link rel=stylesheet href=a.css><style nonce=\"__HOST_STYLE_NONCE__\">"},
  };
  // Streaming c.in names the failing case in the message.
  for (const auto& c : cases) EXPECT_EQ(insert_nonce_placeholders(c.in), c.out) << c.in;
}

TEST(PagePack, InlineScriptsExactlyAsWritten) {
  auto scripts = inline_scripts(
      "<script src=\"/a.js\"></script>\n<script type=\"application/ld+json\">\n {\"a\":1}\n"
      "</script><!-- <script>no</script> --><SCRIPT>x()</SCRIPT ><script></script>");
  // Bodies come back byte for byte, newlines included, in document order. Scripts with src and
  // scripts inside comments are skipped. An uppercase tag and a space before '>' are accepted, and
  // an empty body stays as "".
  EXPECT_EQ(scripts, (std::vector<std::string>{"\n {\"a\":1}\n", "x()", ""}));
}

TEST(PagePack, ServedBytes) {
  // The origin is written into a .js file unless the third field is set, as it is for
  // /vendor/a.js. It is never written into a .png. An .html file gets both the origin and the
  // style placeholder.
  EXPECT_EQ(served_bytes({"/a.js", "o='__SITE_ORIGIN__'"}, "https://s"), "o='https://s'");
  EXPECT_EQ(served_bytes({"/vendor/a.js", "o='__SITE_ORIGIN__'", true}, "https://s"),
            "o='__SITE_ORIGIN__'");
  EXPECT_EQ(served_bytes({"/a.png", "__SITE_ORIGIN__"}, "https://s"), "__SITE_ORIGIN__");
  EXPECT_EQ(served_bytes({"/p.html", "<a href=\"__SITE_ORIGIN__\"><style>"}, "https://s"),
            "<a href=\"https://s\"><style nonce=\"__HOST_STYLE_NONCE__\">");
}

TEST(PagePack, PackHashesCompressesAndRejectsDuplicates) {
  auto set = pack({{"/b.js", "b()"},
                   {"/a.html", "<script>__SITE_ORIGIN__</script><script src=x.js></script>"},
                   {"/c.css", "c{}"},
                   {"/vendor/v.js", "v()", true}},
                  "https://s", 5);
  ASSERT_EQ(set.files.size(), 4u);
  // Files come back sorted by key: /a.html, /b.js, /c.css, /vendor/v.js.
  EXPECT_EQ(set.files[0].key, "/a.html");  // key order
  // Standalone .js files are hashed in key order, with the flagged vendor file included.
  EXPECT_EQ(set.script_hashes,
            (std::vector<std::string>{csp_hash_source("b()"), csp_hash_source("v()")}));
  // The hash is of the script as served, origin written in.
  EXPECT_EQ(set.page_script_hashes.at("/a.html"),
            (std::vector<std::string>{csp_hash_source("https://s")}));
  // A size hint of 0 must still yield exactly the recorded size.
  for (const auto& f : set.files)
    EXPECT_EQ(decompress_asset(f.compressed, 0).size(), f.size) << f.key;
  // files[2] is /c.css: a hint of 1 below its 3 bytes still gives the whole text.
  EXPECT_EQ(decompress_asset(set.files[2].compressed, 1), "c{}");  // a small size hint grows
  EXPECT_THROW(decompress_asset("not brotli", 10), std::runtime_error);
  // Two sources with the same key make the whole pack throw.
  EXPECT_THROW(pack({{"/a", "1"}, {"/a", "2"}}, "", 1), std::runtime_error);
}

}  // namespace
}  // namespace quillary::pack
