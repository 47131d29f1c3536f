// The document transfer on WebKitGTK: the web process extension
// (page_extension/transfer_extension.cpp) sends read_pdf and save_bytes as user
// messages; this turns each into the same CommandCall the command channel makes, for
// the same handler, and answers with a descriptor instead of bytes: the file opened
// read-only for a read; for a save the page's bytes arrive as a sealed memory file.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "platform/platform.h"

namespace quillary::platform {

class TransferChannel {
 public:
  // Messages are taken only from `view` while it shows a page of `app_origin`.
  TransferChannel(WebKitWebView* view, std::string app_origin, CommandHandler handler);
  TransferChannel(const TransferChannel&) = delete;
  TransferChannel& operator=(const TransferChannel&) = delete;

 private:
  static gboolean on_message(WebKitWebView* view, WebKitUserMessage* message, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  void read(WebKitUserMessage* message);
  void save(WebKitUserMessage* message);

  WebKitWebView* view_;
  std::string app_prefix_;  // "app://localhost/"
  CommandHandler handler_;
  bool extension_ready_ = false;
  bool warned_ = false;
};

}  // namespace quillary::platform
