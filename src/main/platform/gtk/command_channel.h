// The page-to-host command channel of the window: the page's `hostIpc` object
// (a user script) posts to ipc://localhost/<command>; the host answers each call
// on the window thread, one at a time, and sends events back as small scripts.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

#include "core/command_call.h"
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

  // The script that hands `event` with its payload (JSON text) to the page's listeners.
  static std::string event_script(std::string_view event, const std::string& payload_json);

 private:
  static void on_request(WebKitURISchemeRequest* request, gpointer self);
  void handle(WebKitURISchemeRequest* request);

  WebKitWebView* view_;
  std::string app_origin_;
  std::string ipc_origin_;
  CommandHandler handler_;
};

}  // namespace quillary::platform
