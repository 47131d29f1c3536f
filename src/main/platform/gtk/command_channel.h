// The page-to-host command channel of the window: the page's `hostIpc` object
// (a user script) posts to ipc://localhost/<command>; the host answers each call
// on the window thread, one at a time, and sends events back as small scripts.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

#include "core/command_call.h"
#include "core/serial_queue.h"

namespace quillary::gtk {

class CommandChannel {
 public:
  using Handler = std::function<CommandReply(CommandCall&)>;

  // `app_origin` is the only origin whose calls are answered; `ipc_origin` the
  // channel's own address ("ipc://localhost"). Calls run through `queue`.
  CommandChannel(std::string app_origin, std::string ipc_origin, SerialQueue& queue, Handler handler);
  CommandChannel(const CommandChannel&) = delete;
  CommandChannel& operator=(const CommandChannel&) = delete;

  // Registers the channel's scheme on the context; before the page loads.
  void register_scheme(WebKitWebContext* context);
  // Adds `hostIpc` to the top frame of the application's pages of `view`, and
  // makes `view` the only one whose calls are answered.
  void attach(WebKitWebView* view);

  // Sends `event` with its payload (JSON text) to every listener of the page.
  void emit(std::string_view event, const std::string& payload_json);

 private:
  static void on_request(WebKitURISchemeRequest* request, gpointer self);
  void handle(WebKitURISchemeRequest* request);

  std::string app_origin_;
  std::string ipc_origin_;
  std::string scheme_;
  SerialQueue& queue_;
  Handler handler_;
  WebKitWebView* view_ = nullptr;
};

// The page-side script, for tests and tools that want to read it.
std::string_view host_ipc_script();

}  // namespace quillary::gtk
