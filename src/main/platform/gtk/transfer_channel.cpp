/*
 * Serves the transfer extension's messages in the UI process. transfer_ready marks the extension
 * as running. read_pdf and save_bytes are checked against the view and app origin, built into
 * CommandCalls and given to the command handler. The handler's reply goes back as a user-message
 * reply: "ok" with a size and a descriptor for an opened file, a bare "ok" for JSON or raw
 * results, and "failure" with text otherwise. If an app page finishes loading before
 * transfer_ready arrives, one warning is logged.
 */
#include "platform/gtk/transfer_channel.h"

#include <gio/gunixfdlist.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/log.h"
#include "core/sealed_file.h"
#include "core/unique_fd.h"

namespace quillary::platform {

namespace {

// The message is answered once, from wherever the handler's reply comes.
struct HeldMessage {
  // Its own reference keeps the message alive after the signal returns, until the handler's reply
  // comes.
  explicit HeldMessage(WebKitUserMessage* m) : message(WEBKIT_USER_MESSAGE(g_object_ref(m))) {}
  ~HeldMessage() { g_object_unref(message); }
  WebKitUserMessage* message;
};

void answer_failure(WebKitUserMessage* message, const std::string& text) {
  webkit_user_message_send_reply(
      message, webkit_user_message_new("failure", g_variant_new("(s)", text.c_str())));
}

void answer(WebKitUserMessage* message, CommandReply reply) {
  switch (reply.kind) {
    case CommandReply::Kind::Failure:
      return answer_failure(message, reply.data);
    case CommandReply::Kind::OpenFile: {
      // Ownership leaves the reply; the fd list then holds the descriptor and the message carries
      // it to the web process.
      int fd = reply.file.release();
      GUnixFDList* list = g_unix_fd_list_new_from_array(&fd, 1);  // takes the descriptor
      webkit_user_message_send_reply(
          message, webkit_user_message_new_with_fd_list(
                       "ok", g_variant_new("(t)", static_cast<guint64>(reply.file_size)), list));
      g_object_unref(list);
      return;
    }
    // The data of JSON and raw replies is not carried; the caller learns only that the call
    // succeeded.
    case CommandReply::Kind::Json:
    case CommandReply::Kind::Raw:
      webkit_user_message_send_reply(message, webkit_user_message_new("ok", nullptr));
      return;
  }
}

// The flag is shared by every copy of the responder, so only the first reply is sent; a second
// call, e.g. a late failure after success, is dropped.
CommandResponder responder_for(WebKitUserMessage* message) {
  auto held = std::make_shared<HeldMessage>(message);
  auto answered = std::make_shared<bool>(false);
  return [held, answered](CommandReply reply) {
    if (*answered) return;
    *answered = true;
    answer(held->message, std::move(reply));
  };
}

}  // namespace

TransferChannel::TransferChannel(WebKitWebView* view, std::string app_origin,
                                 CommandHandler handler)
    : view_(view), app_prefix_(std::move(app_origin) + "/"), handler_(std::move(handler)) {
  // The raw this is the signal data, so the channel must outlive the view's emissions.
  g_signal_connect(view_, "user-message-received", G_CALLBACK(&TransferChannel::on_message), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&TransferChannel::on_load_changed), this);
}

void TransferChannel::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer p) {
  auto* self = static_cast<TransferChannel*>(p);
  // Warns at most once, only for a finished load of an app page, and never once the extension has
  // reported ready.
  if (event != WEBKIT_LOAD_FINISHED || self->extension_ready_ || self->warned_) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri || !g_str_has_prefix(uri, self->app_prefix_.c_str())) return;
  self->warned_ = true;
  log_record(LogLevel::Warn, kLogTarget,
             "the document transfer module did not load; documents travel over the command "
             "channel");
}

gboolean TransferChannel::on_message(WebKitWebView* view, WebKitUserMessage* message, gpointer p) {
  auto* self = static_cast<TransferChannel*>(p);
  const char* name = webkit_user_message_get_name(message);
  // Returning TRUE claims the message; other names return FALSE below so other handlers can take
  // them.
  if (g_strcmp0(name, "transfer_ready") == 0) {
    self->extension_ready_ = true;
    return TRUE;
  }
  const bool read = g_strcmp0(name, "read_pdf") == 0;
  if (!read && g_strcmp0(name, "save_bytes") != 0) return FALSE;
  // Only the app's own page may ask, as on the command channel.
  const char* uri = webkit_web_view_get_uri(view);
  // Both the view and its current URI must match before any command runs.
  if (view != self->view_ || !uri || !g_str_has_prefix(uri, self->app_prefix_.c_str())) {
    answer_failure(message, "caller not allowed");
    return TRUE;
  }
  if (read)
    self->read(message);
  else
    self->save(message);
  return TRUE;
}

void TransferChannel::read(WebKitUserMessage* message) {
  GVariant* params = webkit_user_message_get_parameters(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(s)")))
    return answer_failure(message, "invalid arguments for command read_pdf");
  const char* path = nullptr;
  g_variant_get(params, "(&s)", &path);
  CommandCall call;
  call.command = "read_pdf";
  // The call takes the same JSON body the command channel would get, e.g. {"path":"/home/a.pdf"},
  // and asks the handler to answer with an open descriptor.
  call.json_body = nlohmann::json{{"path", path}}.dump();
  call.reply_with_file = true;
  handler_(std::move(call), responder_for(message));
}

void TransferChannel::save(WebKitUserMessage* message) {
  GVariant* params = webkit_user_message_get_parameters(message);
  GUnixFDList* list = webkit_user_message_get_fd_list(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(st)")) || !list ||
      g_unix_fd_list_get_length(list) != 1)
    return answer_failure(message, "invalid arguments for command save_bytes");
  const char* x_path = nullptr;
  guint64 size = 0;
  g_variant_get(params, "(&st)", &x_path, &size);
  // g_unix_fd_list_get returns a duplicate, which UniqueFd owns; the list keeps and closes its
  // own.
  UniqueFd fd(g_unix_fd_list_get(list, 0, nullptr));
  if (!fd.valid()) return answer_failure(message, "save data missing");
  // A refusal text from the sealed-file check, for this descriptor and announced size, answers the
  // message, and the handler is never called.
  if (auto refusal = sealed_file_refusal(fd.get(), size)) return answer_failure(message, *refusal);

  CommandCall call;
  call.command = "save_bytes";
  call.body_kind = CommandCall::BodyKind::Raw;
  // The path travels in the x-path header, as a raw-body save takes it on the command channel.
  call.headers = {{"x-path", x_path}};
  // Written to disk straight from the memory file: the bytes never pass through here.
  call.raw_file = std::move(fd);
  call.raw_file_size = size;
  // The responder holds the message until the handler answers, at once or later.
  handler_(std::move(call), responder_for(message));
}

}  // namespace quillary::platform
