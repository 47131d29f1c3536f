// The built-in configuration: fixed at build time, nothing read at run time.
#pragma once

#include <string>
#include <string_view>

namespace quillary {

class PageSet;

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
  std::string csp;           // the ten-directive policy, before per-page completion
  const PageSet* pages = nullptr;  // the embedded page set
};

// Builds the configuration together with the embedded page set. Same result on every run.
AppConfig generate_context();

}  // namespace quillary
