// What the host needs from the desktop platform. Everything above this seam is
// plain C++; a backend (GTK 3 + WebKitGTK here) implements it. No toolkit types.
// The seam points one way: this header uses the core's types, the core never
// includes it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app_config.h"
#include "core/asset_server.h"
#include "core/command_call.h"
#include "core/command_host.h"
#include "core/native_menu.h"
#include "core/single_instance.h"
#include "core/window_icon.h"
#include "core/window_state.h"

namespace quillary::platform {

// One request the web view makes to a scheme the host serves.
struct SchemeRequest {
  std::string url;     // the whole address
  std::string origin;  // the "Origin" header, empty when absent
};

// Answers once, on any thread; the backend finishes the request on the UI thread.
using SchemeResponder = std::function<void(HttpResponse)>;
using SchemeHandler = std::function<void(SchemeRequest, SchemeResponder)>;

// Physical pixels, as the geometry file holds them: the reading the core's
// tracker takes.
using WindowGeometry = WindowReading;

class Window {
 public:
  virtual ~Window() = default;

  virtual void show() = 0;
  virtual void focus() = 0;
  virtual void unminimize() = 0;
  virtual void set_title(const std::string& title) = 0;
  virtual bool is_visible() const = 0;

  virtual WindowGeometry geometry() const = 0;
  virtual void set_decorated(bool decorated) = 0;
  virtual void move_to(std::int32_t x, std::int32_t y) = 0;
  virtual void resize_to(std::uint32_t width, std::uint32_t height) = 0;
  virtual void maximize() = 0;
  virtual void set_fullscreen(bool fullscreen) = 0;
  // Called on every move, resize or state change while the window is on screen.
  virtual void on_geometry_changed(std::function<void(const WindowGeometry&)> cb) = 0;

  virtual void load(const std::string& url) = 0;

  // Files dropped on the web view, as local paths, with the drop point in page
  // coordinates. The web view never navigates to them.
  virtual void on_files_dropped(
      std::function<void(std::vector<std::string> paths, double x, double y)> cb) = 0;

  // Sends an event to the listeners of the page's command channel; `payload_json`
  // is the event's value as JSON text. A failure to deliver is ignored.
  virtual void emit(std::string_view event, const std::string& payload_json) = 0;

  // The native menu bar; `on_item` gets the id of every chosen item.
  virtual void set_menu(const std::vector<Menu>& menus,
                        std::function<void(const std::string& id)> on_item) = 0;
};

// Arguments of a second launch: its working directory and its command line. Call
// `handled` once it has been dealt with: the second process waits for that.
using SecondInstanceHandler = std::function<void(
    std::vector<std::string> args, std::string working_dir, std::function<void()> handled)>;

// One call of the page's command channel and the way to answer it, once.
using CommandResponder = std::function<void(CommandReply)>;
using CommandHandler = std::function<void(CommandCall call, CommandResponder respond)>;

class Platform {
 public:
  virtual ~Platform() = default;

  // Per-user folders (XDG): data (log files) and config (window geometry).
  virtual std::string user_data_dir() const = 0;
  virtual std::string user_config_dir() const = 0;

  // Sends the toolkit's and web engine's own messages (Info and above) to log_record,
  // with their log domain as the target.
  virtual void route_platform_logs() = 0;

  // Reads the hand-overs of later launches that reach `lock`, the running instance's
  // claim, once the event loop runs; each goes to `on_second` on the UI thread.
  virtual void serve_second_launches(std::unique_ptr<InstanceLock> lock,
                                     SecondInstanceHandler on_second) = 0;

  // Serves `scheme` ("app") to every web view; call before creating the window.
  virtual void register_scheme(const std::string& scheme, SchemeHandler handler) = 0;

  // The page's command channel (`hostIpc`): posts from `window`'s page at
  // `app_origin` to `ipc_origin` + "/<command>" reach `handler` on the UI thread.
  // Calls from any other origin or web view are refused before `handler` runs.
  // Documents pass both ways as raw bytes.
  virtual void serve_commands(Window& window, const std::string& app_origin,
                              const std::string& ipc_origin, CommandHandler handler) = 0;

  // Loads the document transfer module from `directory` into the web views' processes,
  // for pages of `app_origin`; call before creating the window. read_pdf and
  // save_bytes then reach `serve_commands`'s handler through it, with the same calls;
  // where it fails to load they go over the channel (and a warning is logged).
  virtual void use_page_extension(const std::string& directory, const std::string& app_origin) = 0;

  // The window, hidden, from its configuration: size and min size in logical pixels,
  // centred when `config.center`, title and icon. It refuses main-frame navigations
  // away from `app_origin` and every new-window request, and denies permission requests.
  virtual std::unique_ptr<Window> create_window(const WindowConfig& config,
                                                const std::string& app_origin,
                                                const WindowIconPixels& icon) = 0;

  // Modal, no owner window, one filter. Nothing when cancelled or not a local path.
  virtual std::optional<std::string> choose_open_file(const FileDialogRequest& request) = 0;
  virtual std::optional<std::string> choose_save_file(const FileDialogRequest& request) = 0;
  // An information box with one OK button; waits until it is closed.
  virtual void show_info_box(const std::string& title, const std::string& text) = 0;

  // Fire and forget; failures are ignored.
  virtual void notify(const std::string& app_name, const std::string& title,
                      const std::string& body) = 0;
  // Hands an address to the default browser or mail program; the failure's text, or nothing.
  virtual std::optional<std::string> open_url(const std::string& url) = 0;

  // Rectangles of the attached monitors, physical pixels.
  virtual std::vector<PixelRect> monitors() const = 0;

  // Runs the event loop until the last window closes (or the process is asked to
  // terminate); returns the exit status.
  virtual int run() = 0;
};

// The backend for this system.
std::unique_ptr<Platform> make_platform(int& argc, char**& argv);

}  // namespace quillary::platform
