/*
 * Serves the host's window and desktop commands for one GtkWindow with GTK. It shows, focuses,
 * restores and titles the window. It runs file and message dialogs, sends libnotify notifications,
 * opens addresses with the default handler and forwards events through the channel's emit. The
 * dialogs run through gtk_dialog_run, which starts a nested loop and returns only when the dialog
 * closes, so each call blocks until the user answers.
 */
#include "platform/gtk/desktop_host.h"

#include <libnotify/notify.h>

#include "core/host_commands.h"
#include "platform/gtk/command_channel.h"

namespace quillary::gtk {

DesktopHost::DesktopHost(GtkWindow* window, CommandChannel& channel, std::string product_name)
    : window_(window), channel_(channel), product_name_(std::move(product_name)) {}

void DesktopHost::show_window() { gtk_widget_show(GTK_WIDGET(window_)); }

// gtk_window_present also shows a hidden window, unlike restore_window below.
void DesktopHost::focus_window() { gtk_window_present(window_); }

void DesktopHost::restore_window() {
  // Presenting a hidden window would show it: the page has not asked for that yet.
  if (!gtk_widget_get_visible(GTK_WIDGET(window_))) return;
  // Deiconifying brings back a minimized window before present raises and focuses it.
  gtk_window_deiconify(window_);
  gtk_window_present(window_);
}

void DesktopHost::set_window_title(const std::string& title) {
  gtk_window_set_title(window_, title.c_str());
}

void DesktopHost::notify(const std::string& title, const std::string& body) {
  // libnotify is set up on first use with the product name. If setup fails, the notification is
  // dropped without any report.
  if (!notify_is_initted() && !notify_init(product_name_.c_str())) return;
  NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
  (void)notify_notification_show(n, nullptr);
  g_object_unref(n);
}

std::optional<std::string> DesktopHost::open_url(const std::string& url) {
  GError* error = nullptr;
  // nullopt means the default handler started; otherwise the GError message is returned, or fixed
  // text when no error was set.
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return std::nullopt;
  // The message is copied into text before g_clear_error frees the error.
  std::string text = error ? error->message : "could not open the address";
  g_clear_error(&error);
  return text;
}

// Builds a chooser for local files only, with one filter made from the request's extensions.
// Saving adds overwrite confirmation and the suggested name. The result is nullopt on cancel, on
// close, or when the chooser yields no filename.
std::optional<std::filesystem::path> DesktopHost::run_file_dialog(GtkFileChooserAction action,
                                                                  const FileDialogRequest& request) {
  const bool save = action == GTK_FILE_CHOOSER_ACTION_SAVE;
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      request.title.c_str(), window_, action, "_Cancel", GTK_RESPONSE_CANCEL,
      save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, request.filter.name.c_str());
  for (const auto& extension : request.filter.extensions)
    gtk_file_filter_add_pattern(filter, case_insensitive_glob(extension).c_str());
  gtk_file_chooser_add_filter(chooser, filter);
  if (save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_name(chooser, request.suggested_name.c_str());
  }
  std::optional<std::filesystem::path> chosen;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(chooser)) {
      // The filename is copied into the path before g_free releases GTK's string.
      chosen = std::filesystem::path(name);
      g_free(name);
    }
  }
  // The dialog is destroyed on every path once it has run.
  gtk_widget_destroy(dialog);
  return chosen;
}

std::optional<std::filesystem::path> DesktopHost::choose_open_file(const FileDialogRequest& request) {
  return run_file_dialog(GTK_FILE_CHOOSER_ACTION_OPEN, request);
}

std::optional<std::filesystem::path> DesktopHost::choose_save_file(const FileDialogRequest& request) {
  return run_file_dialog(GTK_FILE_CHOOSER_ACTION_SAVE, request);
}

void DesktopHost::show_info_box(const std::string& title, const std::string& text) {
  // The text goes in as the argument of "%s", so a '%' in it is shown as is and not read as a
  // format.
  GtkWidget* box = gtk_message_dialog_new(window_, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                          GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), title.c_str());
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
}

void DesktopHost::emit(std::string_view event, const std::string& payload_json) {
  channel_.emit(event, payload_json);
}

}  // namespace quillary::gtk
