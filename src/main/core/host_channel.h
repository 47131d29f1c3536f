// The page-to-host command channel as every backend shares it: the page's
// `hostIpc` script, who may call, how a request becomes a CommandCall, and how a
// CommandReply becomes a response. A backend only moves bytes: it hands in what the
// web view gave it and sends out what it gets back.
//
// The page posts each call to <ipc origin>/<command>; a JSON argument object or raw
// bytes (Content-Type application/octet-stream) as the body, request headers as the
// call's headers. Answers: 200 with JSON or raw bytes, 400 with the failure text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/byte_buffer.h"
#include "core/command_call.h"
#include "core/file_commands.h"

namespace quillary {

// A body above this is refused before it is read (413): nothing the page may send is larger.
inline constexpr std::uint64_t kMaxRequestBodyBytes = kMaxSaveBytes;

// Loaded into the page's own world at document start, top frame only, on the
// application's pages only; defines `hostIpc` with `invoke` and `listen`.
std::string host_ipc_script(std::string_view ipc_origin);

// Hands `event` with its payload (JSON text) to the page's listeners.
std::string event_script(std::string_view event, std::string_view payload_json);

struct ChannelRequest {
  bool from_window = false;  // made by the window's own web view
  std::string method;
  std::string path;  // "/read_pdf", as sent (percent-encoded)
  Headers headers;
};

struct ChannelResponse {
  int status = 200;
  std::string content_type;
  Headers headers;
  ByteBuffer body;
};

// The answer to a call that must not run (another web view or origin, not a POST, a
// body announced above kMaxRequestBodyBytes), given before its body is read; nothing
// when the call may go on.
std::optional<ChannelResponse> refuse_caller(const ChannelRequest& request,
                                             std::string_view app_origin);

// The call without its body: the command named by the path, the headers, and the
// kind of body the Content-Type announces.
CommandCall command_call_for(ChannelRequest request);

// Reads a call's body in pieces straight into the member its kind wants, so the
// body is held once, and stops it past kMaxRequestBodyBytes.
class CallBodyWriter {
 public:
  explicit CallBodyWriter(CommandCall& call) : call_(call) {}
  // Room for at least `n` more bytes (more when there is); empty once the body is too large.
  std::span<char> room(std::size_t n);
  // `n` bytes were written at the start of the last room.
  void wrote(std::size_t n);
  bool too_large() const { return size_ > kMaxRequestBodyBytes; }

 private:
  CommandCall& call_;
  std::size_t size_ = 0;
};

ChannelResponse channel_response(CommandReply reply, std::string_view app_origin);
ChannelResponse channel_failure(int status, std::string_view text, std::string_view app_origin);
// For a body that turns out larger than kMaxRequestBodyBytes while it is read.
ChannelResponse body_too_large(std::string_view app_origin);

}  // namespace quillary
