// The commands' view of the desktop, served by the platform and the main window.
#pragma once

#include <string>

#include "core/command_host.h"
#include "platform/platform.h"

namespace quillary {

// Forwards every CommandHost call to the platform or the main window, adding only the product name
// on notifications and the argument conversions of the file dialogs.
class PlatformCommandHost final : public CommandHost {
 public:
  PlatformCommandHost(platform::Platform& platform, platform::Window& window,
                      std::string product_name)
      : platform_(platform), window_(window), product_name_(std::move(product_name)) {}

  void show_window() override { window_.show(); }
  void focus_window() override { window_.focus(); }
  void restore_window() override;
  void set_window_title(const std::string& title) override { window_.set_title(title); }
  void notify(const std::string& title, const std::string& body) override {
    // The stored product name is passed as the first argument of each notification.
    platform_.notify(product_name_, title, body);
  }
  std::optional<std::string> open_url(const std::string& url) override {
    return platform_.open_url(url);
  }
  std::optional<std::string> choose_open_file(const FileDialogRequest& request) override;
  std::optional<std::string> choose_save_file(const FileDialogRequest& request) override;
  void show_info_box(const std::string& title, const std::string& text) override {
    platform_.message_box(title, text);
  }
  void emit(std::string_view event, const std::string& payload_json) override {
    // The event name is copied into a std::string for the window's call.
    window_.emit_event(std::string(event), payload_json);
  }

 private:
  // Held by reference, so the platform and the window must outlive this host.
  platform::Platform& platform_;
  platform::Window& window_;
  std::string product_name_;
};

}  // namespace quillary
