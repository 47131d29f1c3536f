// A recording stand-in for the window and desktop services, for the unit tests.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/command_host.h"

namespace quillary::testing {

class FakeCommandHost : public CommandHost {
 public:
  // What happened, in order: "show", "focus", "restore", "title:<t>", "notify:<t>|<b>",
  // "open:<url>", "open-dialog", "save-dialog", "info:<title>".
  std::vector<std::string> calls;
  std::vector<std::pair<std::string, std::string>> events;  // event name, payload JSON
  std::vector<FileDialogRequest> dialogs;
  std::optional<std::string> next_choice;  // answer of the next dialog
  std::optional<std::string> opener_error;
  std::string info_text;

  void show_window() override { calls.push_back("show"); }
  void focus_window() override { calls.push_back("focus"); }
  void restore_window() override { calls.push_back("restore"); }
  void set_window_title(const std::string& title) override { calls.push_back("title:" + title); }
  void notify(const std::string& title, const std::string& body) override {
    calls.push_back("notify:" + title + "|" + body);
  }
  std::optional<std::string> open_url(const std::string& url) override {
    calls.push_back("open:" + url);
    return opener_error;
  }
  std::optional<std::string> choose_open_file(const FileDialogRequest& r) override {
    calls.push_back("open-dialog");
    dialogs.push_back(r);
    return std::exchange(next_choice, std::nullopt);
  }
  std::optional<std::string> choose_save_file(const FileDialogRequest& r) override {
    calls.push_back("save-dialog");
    dialogs.push_back(r);
    return std::exchange(next_choice, std::nullopt);
  }
  void show_info_box(const std::string& title, const std::string& text) override {
    calls.push_back("info:" + title);
    info_text = text;
  }
  void emit(std::string_view event, const std::string& payload) override {
    events.emplace_back(std::string(event), payload);
  }
};

}  // namespace quillary::testing
