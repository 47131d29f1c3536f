// The host's commands, menu and second-launch handling, served by GTK: the main
// window, file dialogs, the message box, desktop notifications and the opener.
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "core/command_host.h"

namespace quillary::gtk {

class CommandChannel;

class DesktopHost : public CommandHost {
 public:
  DesktopHost(GtkWindow* window, CommandChannel& channel, std::string product_name);

  void show_window() override;
  void focus_window() override;
  void restore_window() override;
  void set_window_title(const std::string& title) override;
  void notify(const std::string& title, const std::string& body) override;
  std::optional<std::string> open_url(const std::string& url) override;
  std::optional<std::filesystem::path> choose_open_file(const FileDialogRequest& request) override;
  std::optional<std::filesystem::path> choose_save_file(const FileDialogRequest& request) override;
  void show_info_box(const std::string& title, const std::string& text) override;
  void emit(std::string_view event, const std::string& payload_json) override;

 private:
  std::optional<std::filesystem::path> run_file_dialog(GtkFileChooserAction action,
                                                       const FileDialogRequest& request);

  GtkWindow* window_;
  CommandChannel& channel_;
  std::string product_name_;
};

}  // namespace quillary::gtk
