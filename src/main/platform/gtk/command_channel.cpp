/*
 * Registers the command scheme with WebKit as secure and CORS-enabled, and injects the page's
 * script into top-level frames of the app origin. Each scheme request is split into method, path
 * and headers, checked by refuse_caller, and its body is read into a CommandCall. The call then
 * goes to the host's handler together with a responder that can answer later. The responder keeps
 * the WebKit request alive and sends at most one reply.
 */
#include "platform/gtk/command_channel.h"

#include <libsoup/soup.h>

#include <memory>
#include <utility>

#include "core/host_channel.h"
#include "platform/gtk/scheme_reply.h"

namespace quillary::platform {

namespace {

// Takes a GObject reference on construction and drops it on destruction, so the request outlives
// handle() for as long as any copy of the responder holds the shared pointer.
struct RequestRef {
  explicit RequestRef(WebKitURISchemeRequest* r)
      : request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))) {}
  ~RequestRef() { g_object_unref(request); }
  WebKitURISchemeRequest* request;
};

void finish(WebKitURISchemeRequest* request, ChannelResponse response) {
  finish_scheme_request(request, response.status, response.content_type, response.headers,
                        bytes_of(std::move(response.body)));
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
  // this is passed as user data with no destroy notify, so the channel must stay alive while the
  // context can still route this scheme to it.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &CommandChannel::on_request, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  const std::string source = host_ipc_script(ipc_origin_);
  const std::string allowed = app_origin_ + "/*";
  const gchar* allow_list[] = {allowed.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script);
  // The content manager keeps its own reference, so this local one is released.
  webkit_user_script_unref(script);
}

void CommandChannel::on_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<CommandChannel*>(self)->handle(request);
}

void CommandChannel::handle(WebKitURISchemeRequest* request) {
  ChannelRequest parts;
  // The request's own view is compared with the view this channel serves, which lets refuse_caller
  // reject calls from other views.
  parts.from_window = webkit_uri_scheme_request_get_web_view(request) == view_;
  // A null method or path leaves the field empty rather than failing.
  if (const char* method = webkit_uri_scheme_request_get_http_method(request))
    parts.method = method;
  if (const char* path = webkit_uri_scheme_request_get_path(request)) parts.path = path;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char *key, *value;
    while (soup_message_headers_iter_next(&iter, &key, &value))
      parts.headers.emplace_back(key, value);
  }
  // A refused call is answered at once and never reaches the handler.
  if (auto refusal = refuse_caller(parts, app_origin_)) {
    finish(request, std::move(*refusal));
    return;
  }

  CommandCall call = command_call_for(std::move(parts));
  CallBodyWriter body(call);
  std::string error;
  // An oversized or unreadable body is answered here, with the 400 carrying the read error, and
  // the handler is not called.
  switch (read_request_body(request, body, error)) {
    case BodyRead::Whole:
      break;
    case BodyRead::TooLarge:
      finish(request, body_too_large(app_origin_));
      return;
    case BodyRead::Failed:
      finish(request, channel_failure(400, error, app_origin_));
      return;
  }

  auto held = std::make_shared<RequestRef>(request);
  // The flag is shared by every copy of the responder, so a second reply is dropped and the
  // request is finished at most once.
  auto answered = std::make_shared<bool>(false);
  handler_(std::move(call), [held, answered, origin = app_origin_](CommandReply reply) {
    if (*answered) return;
    *answered = true;
    finish(held->request, channel_response(std::move(reply), origin));
  });
}

}  // namespace quillary::platform
