// The Content-Type of a served file: byte signatures first (not for SVG), then the
// request path's extension.
#pragma once

#include <optional>
#include <string_view>

namespace quillary {

// The type named by a known signature of `bytes`; nothing for text without one.
std::optional<std::string_view> sniff_content_type(std::string_view bytes);

// The type for the extension of `path` (after its last "."); "text/html" if unknown.
std::string_view extension_content_type(std::string_view path);

// `path` is the request path (not the key actually served).
std::string_view content_type_for(std::string_view path, std::string_view bytes);

}  // namespace quillary
