// Completing the page's content security policy each time an HTML page is served:
// the page set's script hashes and fresh nonces for the placeholders in the page.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quillary {

// Placeholders the page packer writes into HTML pages at build time; each is replaced
// by a fresh nonce whenever the page is served.
inline constexpr std::string_view kStyleNonceToken = "__HOST_STYLE_NONCE__";
inline constexpr std::string_view kScriptNonceToken = "__HOST_SCRIPT_NONCE__";

struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
};

std::vector<CspDirective> parse_policy(std::string_view policy);
std::string write_policy(const std::vector<CspDirective>& directives);

// 64 bits from the operating system's random source.
std::uint64_t random_nonce();

struct CompletedPage {
  std::string body;    // the page with its nonce placeholders replaced
  std::string policy;  // the policy to send with it
};

// `hashes`: the global script hashes followed by the page's own.
CompletedPage complete_policy(std::string_view policy, std::string_view page,
                              const std::vector<std::string>& hashes,
                              const std::function<std::uint64_t()>& nonce = random_nonce);

}  // namespace quillary
