// The commands' view of the desktop (the core's CommandHost), served by any
// backend's platform and main window.
#pragma once

#include <string>
#include <utility>

#include "core/command_host.h"
#include "platform/platform.h"

namespace quillary::platform {

class PlatformCommandHost final : public CommandHost {
 public:
  PlatformCommandHost(Platform& platform, Window& window, std::string product_name)
      : platform_(platform), window_(window), product_name_(std::move(product_name)) {}

  void show_window() override { window_.show(); }
  void focus_window() override { window_.focus(); }
  void restore_window() override {
    // Presenting a hidden window would show it, and only the page may ask for that.
    if (!window_.is_visible()) return;
    window_.unminimize();
    window_.focus();
  }
  void set_window_title(const std::string& title) override { window_.set_title(title); }
  void notify(const std::string& title, const std::string& body) override {
    platform_.notify(product_name_, title, body);
  }
  std::optional<std::string> open_url(const std::string& url) override {
    return platform_.open_url(url);
  }
  std::optional<std::string> choose_open_file(const FileDialogRequest& request) override {
    return platform_.choose_open_file(request);
  }
  std::optional<std::string> choose_save_file(const FileDialogRequest& request) override {
    return platform_.choose_save_file(request);
  }
  void show_info_box(const std::string& title, const std::string& text) override {
    platform_.show_info_box(title, text);
  }
  void emit(std::string_view event, const std::string& payload_json) override {
    window_.emit(event, payload_json);
  }

 private:
  Platform& platform_;
  Window& window_;
  std::string product_name_;
};

}  // namespace quillary::platform
