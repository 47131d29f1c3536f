// The page-to-host command channel of the window on WebKitGTK: the page's
// `hostIpc` script (core/host_channel.h) posts to ipc://localhost/<command>; this
// moves each request's bytes to the host's handler and its answer back.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "platform/platform.h"

namespace quillary::platform {

class CommandChannel {
 public:
  // `app_origin` is the only origin whose calls are answered, and `view` the only
  // web view; `ipc_origin` is the channel's own address ("ipc://localhost").
  CommandChannel(WebKitWebContext* context, WebKitWebView* view, std::string app_origin,
                 std::string ipc_origin, CommandHandler handler);
  CommandChannel(const CommandChannel&) = delete;
  CommandChannel& operator=(const CommandChannel&) = delete;

 private:
  static void on_request(WebKitURISchemeRequest* request, gpointer self);
  void handle(WebKitURISchemeRequest* request);

  WebKitWebView* view_;
  std::string app_origin_;
  std::string ipc_origin_;
  CommandHandler handler_;
};

}  // namespace quillary::platform
