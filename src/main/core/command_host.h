// What the host's commands, menu and second-launch handling need from the window
// and the desktop. The platform backend implements it; unit tests use a double.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillary {

struct FileFilter {
  std::string name;                     // "PDF Document"
  std::vector<std::string> extensions;  // without the dot: "pdf"
};

struct FileDialogRequest {
  std::string title;
  FileFilter filter;
  std::string suggested_name;  // save dialogs only
};

class CommandHost {
 public:
  virtual ~CommandHost() = default;

  // The main window. Failures are the backend's to swallow.
  virtual void show_window() = 0;
  virtual void focus_window() = 0;
  // Un-minimizes and focuses the window without showing a hidden one.
  virtual void restore_window() = 0;
  virtual void set_window_title(const std::string& title) = 0;

  // Fire and forget; failures ignored.
  virtual void notify(const std::string& title, const std::string& body) = 0;
  // Hands the address to the system's default handler. Empty, or the failure text.
  virtual std::optional<std::string> open_url(const std::string& url) = 0;

  // Modal; waits until closed. Empty when cancelled or when the answer is no local path.
  virtual std::optional<std::string> choose_open_file(const FileDialogRequest& request) = 0;
  virtual std::optional<std::string> choose_save_file(const FileDialogRequest& request) = 0;
  // An information box with one OK button; waits until closed.
  virtual void show_info_box(const std::string& title, const std::string& text) = 0;

  // Sends an event to every listener of the page; failures ignored.
  virtual void emit(std::string_view event, const std::string& payload_json) = 0;
};

}  // namespace quillary
