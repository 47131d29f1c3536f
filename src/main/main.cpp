// Quillary's entry point: assembles the host from the platform's components and
// runs the window's event loop. It reads top to bottom in the order it runs.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app_config.h"
#include "core/app_state.h"
#include "core/asset_server.h"
#include "core/fatal.h"
#include "core/file_drop.h"
#include "core/host_commands.h"
#include "core/log.h"
#include "core/log_sink.h"
#include "core/native_menu.h"
#include "core/page_extension.h"
#include "core/pdf_arg.h"
#include "core/second_launch.h"
#include "core/serial_queue.h"
#include "core/single_instance.h"
#include "core/window_icon.h"
#include "core/window_state.h"
#include "platform/platform.h"
#include "platform/platform_command_host.h"
#include "platform/platform_module.h"

namespace {

using namespace quillary;

constexpr std::size_t kConfigThreadStack = 8388608;  // 8 MiB

[[noreturn]] void run_failed(const std::string& why) {
  fatal_stop("error while running Quillary: " + why);
}

struct ConfigResult {
  std::optional<AppConfig> config;
  std::string error;
};

// The configuration is a large structure built in one go; it gets a stack of its own.
AppConfig build_config_on_thread() {
  pthread_attr_t attr;
  pthread_t thread;
  ConfigResult result;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kConfigThreadStack) != 0 ||
      pthread_create(
          &thread, &attr,
          [](void* p) -> void* {
            auto* out = static_cast<ConfigResult*>(p);
            try {
              out->config = generate_context();
            } catch (const std::exception& e) {
              out->error = e.what();
            } catch (...) {
              out->error = "unknown failure";
            }
            return nullptr;
          },
          &result) != 0) {
    fatal_stop("unable to create thread with 8MiB stack");
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!result.config) {
    std::fprintf(stderr, "failed to create the generated application context: %s\n",
                 result.error.c_str());
    std::exit(kFatalExitCode);
  }
  return std::move(*result.config);
}

// Info and above to standard output and the two log files; the failure's text otherwise.
std::optional<std::string> start_logging(platform::Platform& platform, const AppConfig& config) {
  static LogSink log_sink;
  LogSettings settings;
  settings.folder = platform.user_data_dir() + "/" + config.identifier + "/logs";
  settings.file_names = {config.product_name + ".log", "quillary.log"};
  if (auto error = log_sink.open(settings)) return error;
  set_log_sink([](LogLevel level, std::string_view target, std::string_view message) {
    log_sink.write(level, target, message);
  });
  platform.route_platform_logs();
  return std::nullopt;
}

// Every path is answered; a broken table entry gets a 500, never ends the program.
HttpResponse serve_page(const AppConfig& config, const platform::SchemeRequest& request) {
  try {
    return serve_asset(config, request.url, config.app_origin, request.origin);
  } catch (const std::exception& e) {
    log_record(LogLevel::Error, kLogTarget,
               std::string("cannot serve ") + request.url + ": " + e.what());
    HttpResponse failed;
    failed.status = 500;
    failed.content_type = "text/plain";
    return failed;
  }
}

void apply_saved_geometry(platform::Window& window, const WindowStateRecord& saved,
                          const std::vector<PixelRect>& monitors) {
  auto plan = plan_restore(saved, monitors);
  if (!plan) return;
  window.set_decorated(plan->decorated);
  if (plan->move_to) window.move_to(plan->move_to->first, plan->move_to->second);
  window.resize_to(plan->width, plan->height);
  if (plan->maximize) window.maximize();
  if (plan->fullscreen) window.set_fullscreen(true);
}

std::filesystem::path read_symlink_or_empty(const char* link) {
  std::error_code ignored;
  return std::filesystem::read_symlink(link, ignored);
}

}  // namespace

int main(int argc, char** argv) {
  // The start-up PDF, if the command line names one.
  std::vector<std::string> args(argv, argv + argc);
  std::optional<std::string> startup_pdf = find_pdf_arg(args);

  // The state record, before any component can ask for it.
  AppState state(std::move(startup_pdf));

  // Single instance first, before the toolkit: a second launch hands over its
  // arguments and ends with no display connection, web engine, log file or
  // geometry file of its own.
  std::unique_ptr<InstanceLock> instance = InstanceLock::start(
      instance_folder(kAppIdentifier), kAppIdentifier, encode_handover(launch_directory(), args));
  if (instance->role() == InstanceLock::Role::HandedOver) return 0;

  // The platform with its defaults, from the desktop module: only the running
  // instance loads the toolkit and web engine libraries.
  const std::filesystem::path exe = read_symlink_or_empty("/proc/self/exe");
  platform::LoadedPlatform loaded = platform::load_platform(exe, argc, argv);
  if (loaded.missing)
    fatal_stop("Quillary cannot start: its desktop module is missing (looked for " + loaded.error +
               ")");
  if (!loaded.platform) run_failed(loaded.error);
  std::unique_ptr<platform::Platform> platform = std::move(loaded.platform);

  // The configuration, on its own thread; every component below reads it.
  const AppConfig config = build_config_on_thread();

  // Hand-overs are read only once the event loop runs; by then `on_handover` is set.
  platform::SecondInstanceHandler on_handover;
  platform->serve_second_launches(
      std::move(instance),
      [&](std::vector<std::string> a, std::string wd, std::function<void()> handled) {
        if (on_handover)
          on_handover(std::move(a), std::move(wd), std::move(handled));
        else
          handled();
      });

  // Logging: Info and above to standard output and the two log files.
  if (auto error = start_logging(*platform, config)) run_failed(*error);

  // Window geometry: read now, applied when the window exists, written on exit.
  const std::string geometry_path =
      platform->user_config_dir() + "/" + config.identifier + "/" + kWindowStateFileName;
  WindowStates saved_geometry = load_window_states(geometry_path);

  // Dialogs, notifications and the opener are services of the platform itself.

  // The page set, under the application's own scheme.
  platform->register_scheme(config.app_scheme, [&config](platform::SchemeRequest request,
                                                         platform::SchemeResponder respond) {
    respond(serve_page(config, request));
  });

  // The document transfer module, beside the program; without it the program is
  // not installed whole.
  const auto extension_dir = find_page_extension_dir(exe);
  if (!extension_dir)
    fatal_stop("Quillary cannot start: its document transfer module is missing (looked for " +
               module_places(page_extension_dirs(exe), kPageExtensionFile) + ")");
  platform->use_page_extension(extension_dir->string(), config.app_origin);

  // The window, hidden until the page asks for it, placed as it was left.
  std::unique_ptr<platform::Window> window =
      platform->create_window(config.window, config.app_origin, window_icon_rgba());
  if (!window) run_failed("cannot create the window");
  const std::string& label = config.window.label;
  const auto saved = saved_geometry.find(label);
  const WindowStateRecord initial =
      saved != saved_geometry.end() ? saved->second : WindowStateRecord{};
  apply_saved_geometry(*window, initial, platform->monitors());
  WindowStateTracker tracker(initial, saved != saved_geometry.end());
  auto observe = [&](const platform::WindowGeometry& g) { tracker.observe(g); };
  window->on_geometry_changed(observe);

  // The menu and its events, the page's commands, drops and later launches. All of
  // them run here one at a time: a dialog's nested event loop must not start
  // another one inside it.
  SerialQueue queue;
  platform::PlatformCommandHost host(*platform, *window, config.product_name);
  window->set_menu(build_menu(), [&](const std::string& id) {
    queue.run([&, id] { handle_menu_event(id, host, config); });
  });
  platform->serve_commands(
      *window, config.app_origin, config.ipc_origin,
      [&](CommandCall call, platform::CommandResponder respond) {
        auto shared = std::make_shared<CommandCall>(std::move(call));
        queue.run([&, shared, respond] { respond(invoke_handler(*shared, state, host, config)); });
      });
  window->on_files_dropped([&](std::vector<std::string> paths, double x, double y) {
    queue.run([&, paths, x, y] { handle_files_dropped(paths, x, y, state, host); });
  });
  on_handover = [&](std::vector<std::string> a, std::string wd, std::function<void()> handled) {
    queue.run([&, a, wd, handled] {
      on_second_instance(a, wd, state, host);
      handled();
    });
  };

  // Serve the page and run until the window closes.
  window->load(config.app_origin + "/" + config.window.url);
  const int status = platform->run();

  // A window shown just before the stop may not have reported itself yet; one
  // that was never on screen has nothing new to remember.
  if (!tracker.knows_window() && window->is_visible()) observe(window->geometry());
  if (auto record = tracker.exit_record()) {
    saved_geometry[label] = *record;
    save_window_states(geometry_path, saved_geometry);  // a failure is ignored
  }
  window.reset();
  return status;
}
