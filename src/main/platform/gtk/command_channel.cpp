#include "platform/gtk/command_channel.h"

#include <libsoup/soup.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

namespace quillary::platform {

namespace {

// Loaded into the page's own world at document start, top frame only, on the
// application's pages only. Everything the page knows of the host goes through it.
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

  async function invoke(command, args, options) {
    const headers = Object.assign({}, options && options.headers);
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

struct RequestRef {
  explicit RequestRef(WebKitURISchemeRequest* r)
      : request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))) {}
  ~RequestRef() { g_object_unref(request); }
  WebKitURISchemeRequest* request;
};

void finish(WebKitURISchemeRequest* request, int status, const char* content_type,
            const std::string& app_origin, GBytes* bytes) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", app_origin.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_append(headers, "Vary", "Origin");
  const std::string length = std::to_string(g_bytes_get_size(bytes));
  soup_message_headers_append(headers, "X-Content-Length", length.c_str());
  soup_message_headers_append(headers, "Access-Control-Expose-Headers", "X-Content-Length");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void finish_text(WebKitURISchemeRequest* request, int status, const std::string& app_origin,
                 const std::string& text) {
  finish(request, status, "text/plain; charset=utf-8", app_origin,
         g_bytes_new(text.data(), text.size()));
}

void finish_reply(WebKitURISchemeRequest* request, const std::string& app_origin,
                  CommandReply& reply) {
  switch (reply.kind) {
    case CommandReply::Kind::Failure:
      finish_text(request, 400, app_origin, reply.data);
      return;
    case CommandReply::Kind::Json:
      finish(request, 200, "application/json", app_origin,
             g_bytes_new(reply.data.data(), reply.data.size()));
      return;
    case CommandReply::Kind::Raw: {
      // The document's bytes go to the web view without another copy.
      auto released = reply.bytes.release();
      auto* owner = new ByteBuffer::Released(released);
      GBytes* bytes = g_bytes_new_with_free_func(
          released.data ? released.data : "", released.size,
          [](gpointer p) {
            auto* r = static_cast<ByteBuffer::Released*>(p);
            ByteBuffer::free_released(r->data, r->capacity);
            delete r;
          },
          owner);
      finish(request, 200, "application/octet-stream", app_origin, bytes);
      return;
    }
  }
}

// The whole request body; the page sends documents of hundreds of MiB.
bool read_body(WebKitURISchemeRequest* request, ByteBuffer& out, std::string& error) {
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (!body) return true;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (headers) {
    const goffset length = soup_message_headers_get_content_length(headers);
    if (length > 0) out.reserve(static_cast<std::size_t>(length));
  }
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  for (;;) {
    out.reserve(out.size() + kChunk);
    GError* err = nullptr;
    const gssize n = g_input_stream_read(body, out.data() + out.size(), out.capacity() - out.size(),
                                         nullptr, &err);
    if (n < 0) {
      error = err ? err->message : "could not read the request body";
      g_clear_error(&err);
      g_object_unref(body);
      return false;
    }
    if (n == 0) break;
    out.set_size(out.size() + static_cast<std::size_t>(n));
  }
  g_object_unref(body);
  return true;
}

}  // namespace

CommandChannel::CommandChannel(WebKitWebContext* context, WebKitWebView* view,
                               std::string app_origin, std::string ipc_origin,
                               CommandHandler handler)
    : view_(view),
      app_origin_(std::move(app_origin)),
      ipc_origin_(std::move(ipc_origin)),
      handler_(std::move(handler)) {
  const std::string scheme = ipc_origin_.substr(0, ipc_origin_.find(':'));
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &CommandChannel::on_request, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  std::string source(kHostIpcScript);
  const std::string token = "__IPC_ORIGIN__";
  source.replace(source.find(token), token.size(), ipc_origin_);
  const std::string allowed = app_origin_ + "/*";
  const gchar* allow_list[] = {allowed.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script);
  webkit_user_script_unref(script);
}

std::string CommandChannel::event_script(std::string_view event, const std::string& payload_json) {
  return "window.__quillaryHostEvent && window.__quillaryHostEvent(" +
         nlohmann::json(std::string(event)).dump() + "," + payload_json + ");";
}

void CommandChannel::on_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<CommandChannel*>(self)->handle(request);
}

void CommandChannel::handle(WebKitURISchemeRequest* request) {
  // No preflight is ever sent for this scheme: refuse any other caller before
  // anything runs, not merely hide the answer from it.
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (webkit_uri_scheme_request_get_web_view(request) != view_ || !origin ||
      app_origin_ != origin) {
    finish_text(request, 403, app_origin_, "caller not allowed");
    return;
  }
  if (!method || g_strcmp0(method, "POST") != 0) {
    finish_text(request, 405, app_origin_, "commands are posted");
    return;
  }

  CommandCall call;
  const char* path = webkit_uri_scheme_request_get_path(request);
  gchar* name =
      g_uri_unescape_string(path && path[0] == '/' ? path + 1 : (path ? path : ""), nullptr);
  call.command = name ? name : "";
  g_free(name);
  if (headers) {
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char *key, *value;
    while (soup_message_headers_iter_next(&iter, &key, &value))
      call.headers.emplace_back(key, value);
  }
  const char* type = headers ? soup_message_headers_get_one(headers, "Content-Type") : nullptr;
  const bool raw = type && g_str_has_prefix(type, "application/octet-stream");
  call.body_kind = raw ? CommandCall::BodyKind::Raw : CommandCall::BodyKind::Json;
  std::string error;
  if (!read_body(request, call.raw_body, error)) {
    finish_text(request, 400, app_origin_, error);
    return;
  }
  if (!raw) {
    call.json_body.assign(call.raw_body.view());
    call.raw_body = ByteBuffer();
  }

  auto held = std::make_shared<RequestRef>(request);
  auto answered = std::make_shared<bool>(false);
  handler_(std::move(call), [held, answered, origin = app_origin_](CommandReply reply) {
    if (*answered) return;
    *answered = true;
    finish_reply(held->request, origin, reply);
  });
}

}  // namespace quillary::platform
