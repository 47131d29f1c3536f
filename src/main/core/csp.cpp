/*
 * Fills in the page's nonce placeholders and grows the policy to match them. complete_policy
 * parses the policy into directives and replaces every script placeholder, then every style
 * placeholder, with a fresh decimal nonce. It adds those nonces, and the script hashes, to
 * script-src and style-src through extend, then writes the directives back out as text.
 */
#include "core/csp.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "core/text.h"

namespace quillary {

namespace {

// Replaces every `token` in `text` by a fresh nonce; returns the nonces in order.
std::vector<std::string> fill_nonces(std::string& text, std::string_view token,
                                     const std::function<std::uint64_t()>& nonce) {
  std::vector<std::string> made;
  std::size_t pos = 0;
  // The search resumes after the inserted nonce, so nonce text is never scanned again; nonce() is
  // called once per placeholder.
  while ((pos = text.find(token, pos)) != std::string::npos) {
    made.push_back(std::to_string(nonce()));
    text.replace(pos, token.size(), made.back());
    pos += made.back().size();
  }
  return made;
}

void extend(std::vector<CspDirective>& directives, std::string_view name,
            const std::vector<std::string>& nonces, const std::vector<std::string>& hashes) {
  if (nonces.empty() && hashes.empty()) return;
  auto it = std::find_if(directives.begin(), directives.end(),
                         [&](const CspDirective& d) { return d.name == name; });
  // A missing directive is appended last with no sources; other directives such as default-src are
  // not consulted.
  if (it == directives.end()) it = directives.insert(directives.end(), {std::string(name), {}});
  auto& sources = it->sources;
  // 'self' is added only once. Nonces and hashes are appended as given, with no duplicate removal,
  // so each hash must already be a source expression.
  if (std::find(sources.begin(), sources.end(), "'self'") == sources.end())
    sources.push_back("'self'");
  for (const auto& n : nonces) sources.push_back("'nonce-" + n + "'");
  sources.insert(sources.end(), hashes.begin(), hashes.end());
}

}  // namespace

// Splits on ';' and then on HTML white space: the first word is the name and the rest are its
// sources, and empty parts are dropped. Example: " a x;; b " gives {a,[x]} and {b,[]}.
std::vector<CspDirective> parse_policy(std::string_view policy) {
  std::vector<CspDirective> directives;
  while (!policy.empty()) {
    std::size_t semi = policy.find(';');
    std::string_view part = policy.substr(0, semi);
    policy = semi == std::string_view::npos ? std::string_view{} : policy.substr(semi + 1);
    CspDirective d;
    std::size_t i = 0;
    while (i < part.size()) {
      while (i < part.size() && is_html_space(part[i])) ++i;
      std::size_t start = i;
      while (i < part.size() && !is_html_space(part[i])) ++i;
      if (i == start) break;
      std::string word(part.substr(start, i - start));
      if (d.name.empty())
        d.name = std::move(word);
      else
        d.sources.push_back(std::move(word));
    }
    if (!d.name.empty()) directives.push_back(std::move(d));
  }
  return directives;
}

std::string write_policy(const std::vector<CspDirective>& directives) {
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) out.append(" ").append(s);
  }
  return out;
}

std::uint64_t random_nonce() {
  std::uint64_t value = 0;
  auto* p = reinterpret_cast<unsigned char*>(&value);
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked for or be interrupted, so it is called again until
  // all eight bytes are filled.
  while (got < sizeof value) {
    ssize_t n = getrandom(p + got, sizeof value - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Without the system's random source no page can be served safely.
      std::fputs("getrandom failed: no random source for the page's nonces\n", stderr);
      std::abort();
    }
    got += static_cast<std::size_t>(n);
  }
  return value;
}

CompletedPage complete_policy(std::string_view policy, std::string_view page,
                              const std::vector<std::string>& hashes,
                              const std::function<std::uint64_t()>& nonce) {
  CompletedPage out{std::string(page), {}};
  auto directives = parse_policy(policy);
  // Script placeholders take their nonces before style ones, which fixes the order in which a
  // supplied nonce function is called.
  auto script_nonces = fill_nonces(out.body, kScriptNonceToken, nonce);
  auto style_nonces = fill_nonces(out.body, kStyleNonceToken, nonce);
  extend(directives, "script-src", script_nonces, hashes);
  extend(directives, "style-src", style_nonces, {});
  out.policy = write_policy(directives);
  return out;
}

}  // namespace quillary
