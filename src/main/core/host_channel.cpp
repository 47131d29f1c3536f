/*
 * Host side of the page's command channel. host_ipc_script supplies the page script that posts
 * each command to the channel origin. refuse_caller screens a request before anything runs,
 * command_call_for turns it into a CommandCall whose body CallBodyWriter fills through room and
 * wrote, and channel_response turns the CommandReply into the HTTP answer. event_script carries
 * host events back to the listeners that the page script registered.
 */
#include "core/host_channel.h"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>

#include "core/text.h"

namespace quillary {

namespace {

// Defines a frozen, non-writable window.hostIpc once per page. invoke first tries the transfer
// object for read_pdf and save_bytes; otherwise it posts to the endpoint with a JSON body
// (undefined becomes {}) or with raw bytes. A non-ok reply throws its text, an octet-stream reply
// is read as bytes, and any other reply is parsed as JSON. listen resolves to an unsubscribe
// function. dispatch calls each listener from a copy of the set, so a handler may unsubscribe
// while dispatch runs.
constexpr std::string_view kHostIpcScript = R"JS((() => {
  'use strict';
  if (window.hostIpc) return;
  const ENDPOINT = '__IPC_ORIGIN__/';
  const listeners = new Map();
  const text = (e) => (typeof e === 'string' ? e : String((e && e.message) || e));

  // Reading the body as a stream into one buffer is much quicker here than
  // response.arrayBuffer() for documents of many MiB.
  async function readBytes(response) {
    const announced = response.headers.get('X-Content-Length');
    const length = announced === null ? NaN : Number(announced);
    if (!response.body || !Number.isSafeInteger(length)) return response.arrayBuffer();
    const out = new Uint8Array(length);
    const reader = response.body.getReader();
    let filled = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      if (filled + value.byteLength > length) throw 'reply longer than announced';
      out.set(value, filled);
      filled += value.byteLength;
    }
    if (filled !== length) throw 'reply shorter than announced';
    return out.buffer;
  }

  // The document transfer of the web process extension, where it loaded (main
  // frame of the app's own pages only): read_pdf and save_bytes then move the
  // bytes through shared descriptors. Taken now, before any page script runs.
  const transfer = window.__quillaryTransfer;
  const isBytes = (v) => v instanceof ArrayBuffer || ArrayBuffer.isView(v);
  const headerOf = (headers, name) => {
    for (const key of Object.keys(headers)) if (key.toLowerCase() === name) return headers[key];
    return undefined;
  };

  // The same call over the transfer, or null where it does not apply; anything
  // it would not take goes to the channel, which gives the usual refusals.
  function transferred(command, args, headers) {
    if (!transfer) return null;
    if (command === 'read_pdf' && args && !isBytes(args) && typeof args.path === 'string') {
      return new Promise((resolve, reject) => transfer.read(args.path, resolve, (e) => reject(text(e))));
    }
    const xPath = headerOf(headers, 'x-path');
    if (command === 'save_bytes' && isBytes(args) && typeof xPath === 'string') {
      return new Promise((resolve, reject) => transfer.save(xPath, args, () => resolve(null), (e) => reject(text(e))));
    }
    return null;
  }

  async function invoke(command, args, options) {
    const headers = Object.assign({}, options && options.headers);
    const fast = transferred(command, args, headers);
    if (fast) return fast;
    let body;
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      body = args;
      headers['Content-Type'] = 'application/octet-stream';
    } else {
      body = JSON.stringify(args === undefined ? {} : args);
      headers['Content-Type'] = 'application/json';
    }
    let response;
    try {
      response = await fetch(ENDPOINT + encodeURIComponent(command), {
        method: 'POST', headers, body, cache: 'no-store',
      });
    } catch (e) {
      throw text(e);
    }
    if (!response.ok) throw await response.text().catch(() => 'command channel failed');
    const type = response.headers.get('Content-Type') || '';
    if (type.startsWith('application/octet-stream')) return readBytes(response);
    return JSON.parse(await response.text());
  }

  function listen(event, handler) {
    if (!listeners.has(event)) listeners.set(event, new Set());
    const set = listeners.get(event);
    set.add(handler);
    return Promise.resolve(() => set.delete(handler));
  }

  function dispatch(event, payload) {
    for (const handler of [...(listeners.get(event) || [])]) {
      try {
        handler({ event, payload });
      } catch (e) {
        console.error('[hostIpc] listener failed', e);
      }
    }
  }

  Object.defineProperty(window, 'hostIpc', {
    value: Object.freeze({ invoke, listen }), enumerable: false, configurable: false, writable: false,
  });
  Object.defineProperty(window, '__quillaryHostEvent', {
    value: dispatch, enumerable: false, configurable: false, writable: false,
  });
})();
)JS";

constexpr std::string_view kIpcOriginToken = "__IPC_ORIGIN__";

// The command a request path names; empty when its escapes are broken or hide a NUL.
std::string command_name(std::string_view path) {
  // Every '%' must be followed by two hex digits, or the name is empty. Example: "/save%5Fbytes"
  // gives "save_bytes", while "/a%2" and "/a%00" give an empty name.
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  for (std::size_t i = 0; i < path.size(); ++i)
    if (path[i] == '%' &&
        (i + 2 >= path.size() || hex_value(path[i + 1]) < 0 || hex_value(path[i + 2]) < 0))
      return {};
  std::string name = percent_decode(path);
  return name.find('\0') == std::string::npos ? name : std::string();
}

// X-Content-Length must be exposed so the page script can read it across origins; readBytes sizes
// its buffer from it and rejects a reply of any other length.
ChannelResponse response(int status, std::string content_type, ByteBuffer body,
                         std::string_view app_origin) {
  ChannelResponse r;
  r.status = status;
  r.content_type = std::move(content_type);
  r.headers = {
      {"Content-Type", r.content_type},
      {"Access-Control-Allow-Origin", std::string(app_origin)},
      {"Cache-Control", "no-store"},
      {"Vary", "Origin"},
      // The page reads long replies into one buffer of this size.
      {"X-Content-Length", std::to_string(body.size())},
      {"Access-Control-Expose-Headers", "X-Content-Length"},
  };
  r.body = std::move(body);
  return r;
}

}  // namespace

std::string host_ipc_script(std::string_view ipc_origin) {
  std::string source(kHostIpcScript);
  // Replaces the first placeholder, the one in ENDPOINT, so requests go to ipc_origin followed by
  // '/' and the command.
  source.replace(source.find(kIpcOriginToken), kIpcOriginToken.size(), ipc_origin);
  return source;
}

// The event name is JSON-quoted, but the payload is inserted verbatim, so it must be valid JSON.
// The guard makes the script do nothing where the page script has not run.
std::string event_script(std::string_view event, std::string_view payload_json) {
  return "window.__quillaryHostEvent && window.__quillaryHostEvent(" +
         nlohmann::json(std::string(event)).dump() + "," + std::string(payload_json) + ");";
}

std::optional<ChannelResponse> refuse_caller(const ChannelRequest& request,
                                             std::string_view app_origin) {
  // No preflight is ever sent for this scheme: refuse any other caller before
  // anything runs, not merely hide the answer from it.
  const auto origin = find_header(request.headers, "Origin");
  // Checks run in order: caller and origin (403), then method (405), then announced length (413).
  // A missing Origin header is refused with 403.
  if (!request.from_window || !origin || *origin != app_origin)
    return channel_failure(403, "caller not allowed", app_origin);
  if (request.method != "POST") return channel_failure(405, "commands are posted", app_origin);
  // Only an announced length beyond 64 bits or above the limit is refused here. A missing or
  // unparsable header such as "12abc" passes, and the body writer's cap still applies.
  if (const auto length = find_header(request.headers, "Content-Length")) {
    std::uint64_t announced = 0;
    const auto [end, error] =
        std::from_chars(length->data(), length->data() + length->size(), announced);
    if (error == std::errc::result_out_of_range ||
        (error == std::errc() && end == length->data() + length->size() &&
         announced > kMaxRequestBodyBytes))
      return body_too_large(app_origin);
  }
  return std::nullopt;
}

// The body is not copied here; it is filled afterwards through CallBodyWriter. Only a Content-Type
// that starts with application/octet-stream makes the body raw; a missing or different type means
// JSON.
CommandCall command_call_for(ChannelRequest request) {
  CommandCall call;
  call.command = command_name(request.path);
  call.headers = std::move(request.headers);
  const auto type = call.header("Content-Type");
  const bool raw = type && type->starts_with("application/octet-stream");
  call.body_kind = raw ? CommandCall::BodyKind::Raw : CommandCall::BodyKind::Json;
  return call;
}

std::span<char> CallBodyWriter::room(std::size_t n) {
  if (too_large()) return {};
  // One byte past the limit is enough to know the body is too large.
  n = std::min<std::uint64_t>(n, kMaxRequestBodyBytes + 1 - size_);
  // A raw body hands out all of its spare capacity, which may exceed n; a JSON body is resized to
  // exactly n more bytes.
  if (call_.body_kind == CommandCall::BodyKind::Raw) {
    ByteBuffer& body = call_.raw_body;
    body.reserve(size_ + n);
    return {body.data() + size_, body.capacity() - size_};
  }
  call_.json_body.resize(size_ + n);
  return {call_.json_body.data() + size_, n};
}

// Commits n bytes of the span that room returned, and a JSON body is trimmed back to what was
// actually written. n must not exceed that span.
void CallBodyWriter::wrote(std::size_t n) {
  size_ += n;
  if (call_.body_kind == CommandCall::BodyKind::Raw)
    call_.raw_body.set_size(size_);
  else
    call_.json_body.resize(size_);
}

// Failure becomes 400 with its text, JSON becomes 200 application/json, and raw bytes become 200
// application/octet-stream. The page script chooses bytes or JSON.parse by that type.
ChannelResponse channel_response(CommandReply reply, std::string_view app_origin) {
  switch (reply.kind) {
    case CommandReply::Kind::Failure:
      return channel_failure(400, reply.data, app_origin);
    case CommandReply::Kind::Json:
      return response(200, "application/json", ByteBuffer(reply.data), app_origin);
    case CommandReply::Kind::OpenFile:
      // Only the transfer path asks for a file; this channel never does.
      return channel_failure(500, "unexpected file reply", app_origin);
    case CommandReply::Kind::Raw:
      break;
  }
  return response(200, "application/octet-stream", std::move(reply.bytes), app_origin);
}

ChannelResponse body_too_large(std::string_view app_origin) {
  return channel_failure(413, kTooLargeText, app_origin);
}

// Every answer, failures included, carries the same CORS and caching headers set in response.
ChannelResponse channel_failure(int status, std::string_view text, std::string_view app_origin) {
  return response(status, "text/plain; charset=utf-8", ByteBuffer(text), app_origin);
}

}  // namespace quillary
