#include "core/platform_command_host.h"

namespace quillary {

void PlatformCommandHost::restore_window() {
  // Presenting a hidden window would show it, and only the page may ask for that.
  if (!window_.is_visible()) return;
  window_.unminimize();
  window_.focus();
}

std::optional<std::string> PlatformCommandHost::choose_open_file(const FileDialogRequest& request) {
  return platform_.open_file_dialog(
      {request.title, {{request.filter.name, request.filter.extensions}}});
}

std::optional<std::string> PlatformCommandHost::choose_save_file(const FileDialogRequest& request) {
  return platform_.save_file_dialog(
      {request.title, {{request.filter.name, request.filter.extensions}}, request.suggested_name});
}

}  // namespace quillary
