// Answering requests of the schemes the window serves (the page set and the
// command channel): written once for both.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "core/byte_buffer.h"
#include "core/command_call.h"
#include "core/host_channel.h"

namespace quillary::platform {

// Finishes `request` with a response made of these parts; takes over `body`.
void finish_scheme_request(WebKitURISchemeRequest* request, int status,
                           const std::string& content_type, const Headers& headers, GBytes* body);

// The bytes as a GBytes that owns them, without a copy.
GBytes* bytes_of(ByteBuffer buffer);

enum class BodyRead { Whole, TooLarge, Failed };

// The whole request body, straight into `out`; the reason in `error` when it fails.
BodyRead read_request_body(WebKitURISchemeRequest* request, CallBodyWriter& out,
                           std::string& error);

}  // namespace quillary::platform
