// The built-in configuration: fixed at build time, nothing read at run time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillary {

class PageSet;

// Names the lock and socket of the single instance: a second launch needs nothing
// else of the configuration before it hands over.
inline constexpr std::string_view kAppIdentifier = "com.korvane.quillary";

// The one window, "main".
struct WindowConfig {
  std::string label;
  std::string url;  // page-set path the window starts on ("index.html")
  std::string title;
  int width = 0;  // logical pixels
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool center = true;
  bool visible = false;
  bool drag_drop_enabled = false;
};

struct AppConfig {
  std::string product_name;  // "Quillary"
  std::string version;       // "5.0.0"
  std::string identifier;    // "com.korvane.quillary"
  std::string site_origin;   // the maker's web site, no trailing "/"
  std::string app_scheme;    // custom scheme that serves the page set ("app")
  std::string app_origin;    // origin of the page set in the window ("app://localhost")
  std::string ipc_origin;    // address of the command channel ("ipc://localhost")
  std::string company;       // "Korvane"
  WindowConfig window;
  std::string csp;  // the ten-directive policy, before per-page completion
  // The host's own commands (the names of host_command_table), the only ones the
  // page may call; the command channel refuses every other name.
  std::vector<std::string> host_commands;
  const PageSet* pages = nullptr;  // the embedded page set
};

// Builds the configuration together with the embedded page set. Same result on every run.
AppConfig generate_context();

// The policy text of the page set, with `ipc_origin` as the command channel's address.
std::string content_security_policy(std::string_view ipc_origin);

bool is_host_command(const AppConfig& config, std::string_view name);

}  // namespace quillary
