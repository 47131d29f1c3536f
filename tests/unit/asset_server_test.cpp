/*
 * Tests for serving the packed page set. A request address is reduced to a decoded path, and
 * resolve_key maps that path to a stored key through fallbacks that end at the frame page.
 * serve_asset then returns the body with its content type, an allow-origin header and, for HTML
 * pages, a Content-Security-Policy built from script hashes and a per-load style nonce. A
 * TestPageSet packs sample_files so that responses can be compared with the stored bytes. The last
 * tests cover the page set built into the program and content-type sniffing by leading bytes and
 * extension.
 */
#include "core/asset_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "core/content_type.h"
#include "core/log.h"
#include "test_page_set.h"

namespace quillary {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::TestPageSet;

// The app's own origin, passed to serve_asset both as the origin that request paths are read under
// and as the requesting page.
constexpr std::string_view kOrigin = "app://localhost";

// The length is given explicitly so the embedded NUL bytes are kept; a C string would stop at the
// first one. Sniffing must see these leading bytes whatever the file's name.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + "rest of the image";
// Given a length for the same reason as kPng, since it opens with NUL bytes.
const std::string kIco = std::string("\0\0\1\0\1\0\x10\x10", 8) + "icon bits";

// A page set shaped like the real one: the frame with its structured data, the
// viewer page with an inline style, modules, a library, icons and a manifest.
std::vector<pack::SourceFile> sample_files() {
  // Bodies holding the site-origin placeholder let the tests see it filled in what is served.
  return {
      {"/index.html",
       "<!DOCTYPE html><html><head><script type=\"application/ld+json\">{\"url\":\"__SITE_ORIGIN__/"
       "\"}</script></head><body><div id=\"app\"></div></body></html>"},
      {"/viewer.html",
       "<!DOCTYPE html><html><head><style>body{margin:0}</style></head>"
       "<body><script src=\"/viewer-page.js\"></script></body></html>"},
      {"/viewer-page.js", "import './viewer.js';\n"},
      {"/assets/index.js", "export const API_ORIGIN = '__SITE_ORIGIN__';\n"},
      {"/vendor/pdf.min.js", "/* __SITE_ORIGIN__ stays */ var pdfjsLib = {};\n", true},
      {"/icons/icon-96.png", kPng},
      {"/icons/icon.svg", "<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\"/>"},
      {"/favicon.ico", kIco},
      {"/site.webmanifest", "{\"name\":\"Quillary\"}"},
      {"/docs/index.html", "<!DOCTYPE html><p>docs</p>"},
  };
}

// Returns the first header whose name matches exactly, case included, or an empty string, so an
// absent header and an empty one look the same to the tests.
std::string header(const HttpResponse& r, std::string_view name) {
  for (const auto& [k, v] : r.headers)
    if (k == name) return v;
  return {};
}

// request_path keeps what follows the origin and drops the query, the fragment and trailing
// slashes, then percent-decodes. The bare origin, another host or scheme, a host that only starts
// like localhost, and an empty address all give index.html. "//" gives an empty path, and
// malformed escapes stay literal.
TEST(RequestPath, StepsOfTheRequestAddress) {
  struct Case {
    std::string_view url, path;
  } cases[] = {
      {"app://localhost", "index.html"},
      {"app://localhost/", "index.html"},
      {"app://localhost/index.html", "index.html"},
      {"app://localhost/tools/merge", "tools/merge"},
      {"app://localhost/tools/merge/", "tools/merge"},
      {"app://localhost/assets/index.js?v=2", "assets/index.js"},
      {"app://localhost/viewer#page=3", "viewer"},
      {"app://localhost/a?x#y/", "a"},
      {"app://localhost/vendor/pdf.min.js/", "vendor/pdf.min.js"},
      {"app://localhost/icons/icon%2D96.png", "icons/icon-96.png"},
      {"app://localhost/a%20b", "a b"},
      {"app://localhost/%E2%9C%85", "\xe2\x9c\x85"},
      {"app://localhost/bad%FFname", "bad\xef\xbf\xbdname"},
      {"app://localhost/%E2%9C", "\xef\xbf\xbd"},
      {"app://localhost/50%zz%4", "50%zz%4"},
      {"app://localhost//", ""},
      {"app://other/index.html", "index.html"},  // another host: the page frame
      {"app://localhostevil/x.js", "index.html"},
      {"https://example.com/assets/index.js", "index.html"},
      {"", "index.html"},
  };
  for (const auto& c : cases) EXPECT_EQ(request_path(c.url, kOrigin), c.path) << c.url;
}

// Decoding is lossy but never fails. Valid sequences pass, each byte of an overlong form or a
// surrogate becomes its own replacement character, and a sequence cut short by the end or by an
// ASCII byte becomes a single one.
TEST(RequestPath, InvalidUtf8BecomesReplacementCharacters) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"%C3%A9", "\xc3\xa9"},                                 // valid two-byte
      {"%C0%AF", "\xef\xbf\xbd\xef\xbf\xbd"},                 // overlong: each byte alone
      {"%ED%A0%80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
      {"%F0%9F%98", "\xef\xbf\xbd"},                          // truncated: one replacement
      {"%F0%9F%98%80", "\xf0\x9f\x98\x80"},                   // valid four-byte
      {"%E2x", "\xef\xbf\xbdx"},                              // broken by an ASCII byte
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode_lossy(c.in), c.out) << c.in;
}

// resolve_key tries the path, then path.html, then path/index.html, then index.html. It writes one
// debug record for each fallback it tries after a miss; an exact hit writes none.
TEST(ResolveKey, FallbacksInOrderWithDebugRecords) {
  TestPageSet set(sample_files());
  std::vector<std::string> records;
  set_log_sink([&](LogLevel level, std::string_view target, std::string_view message) {
    EXPECT_EQ(level, LogLevel::Debug);
    EXPECT_EQ(target, "quillary");
    records.emplace_back(message);
  });
  EXPECT_EQ(resolve_key(set.pages, "index.html"), "/index.html");
  EXPECT_TRUE(records.empty());
  EXPECT_EQ(resolve_key(set.pages, "viewer"), "/viewer.html");
  EXPECT_EQ(resolve_key(set.pages, "docs"), "/docs/index.html");
  EXPECT_EQ(resolve_key(set.pages, "tools/merge"), "/index.html");
  // The sink captures records by reference, so it is removed before the vector is checked and
  // before it goes out of scope.
  set_log_sink(nullptr);
  EXPECT_THAT(records, ::testing::ElementsAre(
                           "Asset `viewer` not found; fallback to viewer.html",
                           "Asset `docs` not found; fallback to docs.html",
                           "Asset `docs` not found; fallback to docs/index.html",
                           "Asset `tools/merge` not found; fallback to tools/merge.html",
                           "Asset `tools/merge` not found; fallback to tools/merge/index.html",
                           "Asset `tools/merge` not found; fallback to index.html"));
}

// Every request is answered 200 from the key the fallbacks pick. The type appears both in
// content_type and in the header, the allow-origin is the page, and the policy header comes only
// with HTML. Unknown extensions such as .webmanifest fall to text/html.
TEST(ServeAsset, ServedFileAndContentType) {
  TestPageSet set(sample_files());
  struct Case {
    std::string_view path;  // under the origin
    std::string_view served_key;
    std::string_view type;
  } cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/tools/merge", "/index.html", "text/html"},
      {"/viewer", "/viewer.html", "text/html"},
      {"/assets/index.js?v=2", "/assets/index.js", "text/javascript"},
      {"/vendor/pdf.min.js/", "/vendor/pdf.min.js", "text/javascript"},
      {"/icons/icon%2D96.png", "/icons/icon-96.png", "image/png"},
      {"/icons/icon.svg", "/icons/icon.svg", "image/svg+xml"},
      {"/favicon.ico", "/favicon.ico", "image/vnd.microsoft.icon"},
      {"/site.webmanifest", "/site.webmanifest", "text/html"},
      {"/assets/missing.js", "/index.html", "text/html"},  // the frame's own signature
  };
  for (const auto& c : cases) {
    std::string url = std::string(kOrigin) + std::string(c.path);
    auto r = serve_asset(set.config, url, kOrigin, kOrigin);
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(r.content_type, c.type) << c.path;
    EXPECT_EQ(header(r, "Content-Type"), c.type) << c.path;
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "app://localhost") << c.path;
    // Pages are told apart by the served key, not by the request path, since "/viewer" serves an
    // HTML file.
    bool html = c.served_key.ends_with(".html");
    EXPECT_EQ(header(r, "Content-Security-Policy").empty(), !html) << c.path;
    EXPECT_EQ(r.headers.size(), html ? 3u : 2u) << c.path;
    // Every served_key has to exist among the packed files for this lookup to be valid.
    const auto& want = *std::find_if(set.packed.files.begin(), set.packed.files.end(),
                                     [&](const auto& f) { return f.key == c.served_key; });
    // The nonce of the viewer's style element is the one part that differs.
    std::string body = std::regex_replace(r.body, std::regex("nonce=\"[0-9]+\""),
                                          "nonce=\"__HOST_STYLE_NONCE__\"");
    // Once the nonce is put back as its placeholder, the body must match the packed file byte for
    // byte. That shows the nonce is the only change serve_asset made, apart from what was packed.
    EXPECT_EQ(body, decompress_asset(want.compressed, want.size)) << c.path;
  }
}

// With a loopback page origin, the allow-origin header echoes that origin rather than the app
// origin. The script's placeholder holds the site origin that the test set is configured with.
TEST(ServeAsset, AllowOriginIsTheRequestingPage) {
  TestPageSet set(sample_files());
  auto r = serve_asset(set.config, "http://127.0.0.1:9/assets/index.js", "http://127.0.0.1:9",
                       "http://127.0.0.1:9");
  EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "http://127.0.0.1:9");
  EXPECT_EQ(r.body, "export const API_ORIGIN = 'https://site.test';\n");
}

// When neither the path nor any fallback exists, index.html included, the answer is 404. An exact
// key still serves its body.
TEST(ServeAsset, MissingFrameIsNotFound) {
  TestPageSet set(std::vector<pack::SourceFile>{{"/a.js", "1;"}});
  auto r = serve_asset(set.config, "app://localhost/b", kOrigin, kOrigin);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(serve_asset(set.config, "app://localhost/a.js", kOrigin, kOrigin).body, "1;");
}

// The policy directive `name` of a served page, as its sources.
std::vector<std::string> directive(const HttpResponse& r, std::string_view name) {
  // Splits the policy on "; " and keeps a directive only if it starts with the name followed by a
  // space. This way a name that is a prefix of another name does not match. The sources are
  // returned split on whitespace.
  std::string policy = header(r, "Content-Security-Policy");
  std::vector<std::string> sources;
  for (std::size_t pos = 0; pos < policy.size();) {
    std::size_t end = policy.find("; ", pos);
    if (end == std::string::npos) end = policy.size();
    std::string d = policy.substr(pos, end - pos);
    pos = end + 2;
    // rfind from position 0 is a starts-with test. pos may step past the end after the last
    // directive, which ends the loop.
    if (d.rfind(std::string(name) + " ", 0) != 0) continue;
    std::istringstream words(d.substr(name.size()));
    for (std::string w; words >> w;) sources.push_back(w);
  }
  return sources;
}

// The frame's script-src is 'self', then every packed script's hash, then the hash of its one
// inline structured-data script, in that order. Its style-src allows inline styles and carries no
// nonce.
TEST(ServeAsset, IndexCarriesEveryScriptHash) {
  TestPageSet set(sample_files());
  auto r = serve_asset(set.config, "app://localhost/", kOrigin, kOrigin);
  std::vector<std::string> want = {"'self'"};
  want.insert(want.end(), set.pages.script_hashes.begin(), set.pages.script_hashes.end());
  ASSERT_EQ(set.pages.script_hashes.size(), 3u);  // index.js, pdf.min.js, viewer-page.js
  const auto& own = set.pages.page_script_hashes.at("/index.html");
  ASSERT_EQ(own.size(), 1u);
  want.push_back(own[0]);
  EXPECT_EQ(directive(r, "script-src"), want);
  EXPECT_EQ(directive(r, "style-src"), (std::vector<std::string>{"'self'", "'unsafe-inline'"}));
  // The frame's placeholder is replaced by the test set's site origin.
  EXPECT_THAT(r.body, HasSubstr("https://site.test/"));
}

// Two loads of the viewer must use different nonces, in both the style element and style-src, and
// leave no placeholder behind.
TEST(ServeAsset, ViewerGetsAFreshStyleNonceEachLoad) {
  TestPageSet set(sample_files());
  std::set<std::string> seen;
  for (int i = 0; i < 2; ++i) {
    auto r = serve_asset(set.config, "app://localhost/viewer.html", kOrigin, kOrigin);
    std::smatch m;
    // The nonce is written as decimal digits, and the captured group is what style-src must quote.
    ASSERT_TRUE(std::regex_search(r.body, m, std::regex("<style nonce=\"([0-9]+)\">")));
    std::string nonce = m[1];
    EXPECT_THAT(r.body, Not(HasSubstr("__HOST_STYLE_NONCE__")));
    auto style = directive(r, "style-src");
    EXPECT_EQ(style,
              (std::vector<std::string>{"'self'", "'unsafe-inline'", "'nonce-" + nonce + "'"}));
    // No inline script on this page: script-src has only the global hashes.
    EXPECT_EQ(directive(r, "script-src").size(), 1 + set.pages.script_hashes.size());
    seen.insert(nonce);
  }
  EXPECT_EQ(seen.size(), 2u);
}

// Checks the page set built into the program. The frame and each vendored library are present,
// each stored asset decompresses to its recorded size, and the served frame carries every hash and
// the real site origin with no placeholder left.
TEST(EmbeddedPageSet, FrameAndLibrariesArePresent) {
  AppConfig config = generate_context();
  ASSERT_NE(config.pages, nullptr);
  for (std::string_view key :
       {"/index.html", "/vendor/pdf.min.js", "/vendor/pdf.worker.min.js", "/vendor/pdf-lib.min.js",
        "/vendor/jszip.min.js", "/vendor/mammoth.browser.min.js", "/vendor/xlsx.full.min.js"})
    EXPECT_NE(config.pages->find(key), nullptr) << key;
  std::size_t js = 0;
  for (const auto& [key, asset] : config.pages->assets()) {
    if (key.ends_with(".js")) ++js;
    EXPECT_EQ(decompress_asset(asset.compressed, asset.size).size(), asset.size) << key;
  }
  // There is one global hash per .js asset, so a script without a hash, or a hash for something
  // that is not a script, changes this count.
  EXPECT_EQ(config.pages->script_hashes.size(), js);
  auto r = serve_asset(config, "app://localhost/", config.app_origin, config.app_origin);
  std::string policy = header(r, "Content-Security-Policy");
  for (const auto& h : config.pages->script_hashes) EXPECT_THAT(policy, HasSubstr(h));
  for (const auto& h : config.pages->page_script_hashes.at("/index.html"))
    EXPECT_THAT(policy, HasSubstr(h));
  EXPECT_THAT(r.body, HasSubstr(config.site_origin));
  EXPECT_THAT(r.body, Not(HasSubstr("__SITE_ORIGIN__")));
}

// content_type_for looks at the leading bytes first, so a known signature wins over the name. The
// exception is .svg, which its extension decides alone. Otherwise the extension decides, ignoring
// case, and a missing or unknown one gives text/html.
TEST(ContentType, SignaturesThenExtension) {
  using namespace std::string_literals;
  // The s literals keep the embedded NUL bytes in some of the signature samples.
  struct Case {
    std::string path, bytes;
    std::string_view type;
  } cases[] = {
      {"a.bin", kPng, "image/png"},
      {"photo", "\xff\xd8\xff\xe0 JFIF", "image/jpeg"},
      {"a.txt", "GIF89a...", "image/gif"},
      {"x", "RIFF\x10\0\0\0WEBPVP8 "s, "image/webp"},
      {"doc.js", "%PDF-1.7\n", "application/pdf"},
      {"a", "PK\x03\x04zip"s, "application/zip"},
      {"f", "wOF2font", "font/woff2"},
      {"f", "\0\1\0\0\0\x10"s, "font/ttf"},
      {"f.css", "OTTOfont", "font/otf"},
      {"page.js", "  <!doctype HTML>\n<html>", "text/html"},
      {"x.css", "<?xml version=\"1.0\"?><a/>", "text/xml"},
      {"x.svg", "<?xml version=\"1.0\"?><svg/>", "image/svg+xml"},  // no sniffing for SVG
      {"x.svg", std::string(kPng), "image/svg+xml"},
      {"style.css", "body{}", "text/css"},
      {"a.sass", "x", "text/css"},
      {"t.csv", "a,b", "text/csv"},
      {"m.mjs", "export{}", "text/javascript"},
      {"d.json", "{}", "application/json"},
      {"d.jsonld", "{}", "application/ld+json"},
      {"v.mp4", "none", "video/mp4"},
      {"r.rtf", "{\\rtf1", "application/rtf"},
      {"notes.txt", "plain words", "text/plain"},
      {"UPPER.CSS", "a{}", "text/css"},
      {"site.webmanifest", "{}", "text/html"},
      {"tools/merge", "", "text/html"},
      {"v1.2/readme", "words", "text/html"},
      {"a.js", "<a-b>", "text/javascript"},  // not a tag name
  };
  // The HTML sniff skips leading whitespace and ignores case, but "<a-b>" is not a tag, so that
  // script stays text/javascript. In "v1.2/readme" the dot sits in a folder, so no extension
  // applies.
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.path, c.bytes), c.type) << c.path;
}

}  // namespace
}  // namespace quillary
