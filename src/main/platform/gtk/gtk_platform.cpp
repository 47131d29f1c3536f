// The platform on GTK 3 + WebKitGTK 4.1.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libnotify/notify.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "core/log.h"
#include "core/second_launch.h"
#include "core/single_instance.h"
#include "platform/gtk/command_channel.h"
#include "platform/gtk/gtk_window.h"
#include "platform/gtk/scheme_reply.h"
#include "platform/gtk/transfer_channel.h"
#include "platform/platform.h"

namespace quillary::platform {

namespace {

// Tests the most severe bits first, so a flags value holding several level bits maps to the
// highest of them. Anything not error, critical, warning, message or info falls to Debug.
LogLevel level_of(GLogLevelFlags flags) {
  if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return LogLevel::Error;
  if (flags & G_LOG_LEVEL_WARNING) return LogLevel::Warn;
  if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return LogLevel::Info;
  return LogLevel::Debug;
}

// Installed as GLib's structured log writer by route_platform_logs. It returns handled in every
// case, so GLib writes nothing further for any record it passes here.
GLogWriterOutput write_glib_log(GLogLevelFlags flags, const GLogField* fields, gsize n_fields,
                                gpointer) {
  LogLevel level = level_of(flags);
  // Debug records stop here. They are still returned as handled, so they are dropped rather than
  // printed by GLib.
  if (level < LogLevel::Info) return G_LOG_WRITER_HANDLED;
  // Records that carry no GLIB_DOMAIN field are logged under this name.
  std::string domain = "glib";
  std::string message;
  for (gsize i = 0; i < n_fields; ++i) {
    const GLogField& f = fields[i];
    auto text = [&] {
      // A negative length marks a NUL-terminated value. Otherwise the length counts bytes, so the
      // value need not be terminated.
      return f.length < 0 ? std::string(static_cast<const char*>(f.value))
                          : std::string(static_cast<const char*>(f.value), f.length);
    };
    // Fields with a null value are skipped. If a key repeats, the later field wins.
    if (std::strcmp(f.key, "GLIB_DOMAIN") == 0 && f.value) domain = text();
    if (std::strcmp(f.key, "MESSAGE") == 0 && f.value) message = text();
  }
  log_record(level, domain, message);
  return G_LOG_WRITER_HANDLED;
}

// Adds one named filter to the chooser, with one glob pattern per extension. An empty extension
// list gives a filter with no patterns.
void add_filter(GtkFileChooser* chooser, const FileFilter& f) {
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, f.name.c_str());
  for (const auto& ext : f.extensions) {
    // GTK 3 patterns match case: spell each letter both ways.
    std::string pattern = "*.";
    // For example, "md2" becomes "*.[mM][dD]2". ASCII letters get a bracket class holding both
    // cases; digits and all other bytes, including non-ASCII ones, are copied as they are.
    for (char c : ext) {
      if (g_ascii_isalpha(c)) {
        pattern += '[';
        pattern += g_ascii_tolower(c);
        pattern += g_ascii_toupper(c);
        pattern += ']';
      } else {
        pattern += c;
      }
    }
    gtk_file_filter_add_pattern(filter, pattern.c_str());
  }
  gtk_file_chooser_add_filter(chooser, filter);
}

// A suggested name the file system's name encoding can hold: with a legacy encoding
// (G_FILENAME_ENCODING), a character it lacks, such as the U+FFFD of a name that was
// not UTF-8, would make the dialog refuse the name at once; it becomes "_".
std::string suggestion_for_disk(const std::string& name) {
  const gchar** charsets = nullptr;
  // GLib returns TRUE when the file name encoding is UTF-8, and charsets[0] is the encoding names
  // are stored in.
  if (g_get_filename_charsets(&charsets)) return name;  // UTF-8 holds everything
  // Lossy conversion to the disk encoding, then back to UTF-8 for the chooser. If either
  // conversion fails, the name is returned untouched.
  gchar* on_disk = g_convert_with_fallback(name.c_str(), -1, charsets[0], "UTF-8", "_", nullptr,
                                           nullptr, nullptr);
  if (!on_disk) return name;
  gchar* back = g_convert(on_disk, -1, "UTF-8", charsets[0], nullptr, nullptr, nullptr);
  g_free(on_disk);
  if (!back) return name;
  std::string out = back;
  g_free(back);
  return out;
}

// Runs the dialog modally. It yields a path only when the dialog is accepted and a local filename
// exists; cancel or close give nullopt. The dialog object is released in every case, so callers
// must not touch it afterwards.
std::optional<std::string> run_chooser(GtkFileChooserNative* native) {
  std::optional<std::string> path;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(native)) == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native))) {
      path = name;
      g_free(name);
    }
  }
  g_object_unref(native);
  return path;
}

// A key reaching a window whose focus widget is no longer on screen: the file chooser
// hides its location field (after a folder typed there and Enter) and leaves the focus
// in it, so every further key of the dialog went to an unrealised widget and GTK logged
// an assertion. The key goes to the window's first visible focusable widget instead.
gboolean refocus_hidden_focus(GSignalInvocationHint*, guint, const GValue* params, gpointer) {
  // Registered as an emission hook on the key signals of every widget; params[0] is the widget
  // emitting the key. Keys sent to non-window widgets pass through untouched.
  auto* widget = static_cast<GtkWidget*>(g_value_get_object(&params[0]));
  if (!GTK_IS_WINDOW(widget)) return TRUE;
  GtkWindow* window = GTK_WINDOW(widget);
  GtkWidget* focus = gtk_window_get_focus(window);
  // An unmapped focus widget is cleared, and tab-forward focus picks the first visible focusable
  // child. The hook does not stop the emission, so the key is still handled afterwards.
  if (focus && !gtk_widget_get_mapped(focus)) {
    gtk_window_set_focus(window, nullptr);
    gtk_widget_child_focus(widget, GTK_DIR_TAB_FORWARD);
  }
  return TRUE;  // stays for every later key
}

// Owns the one WebKitWebContext that every window and registered scheme share, plus the instance
// lock and the command and transfer channels. Everything runs on the GTK main loop that run()
// spins.
class GtkPlatform final : public Platform {
 public:
  GtkPlatform() {
    // Added once and never removed. The hooks therefore apply to every widget in the process,
    // including file choosers and message dialogs.
    for (const char* signal : {"key-press-event", "key-release-event"})
      g_signal_add_emission_hook(g_signal_lookup(signal, GTK_TYPE_WIDGET), 0, refocus_hidden_focus,
                                 nullptr, nullptr);
    // Created first, since register_scheme, use_page_extension, serve_commands and create_window
    // all use it.
    context_ = webkit_web_context_new();
    // Signals end the loop like closing the window does, so geometry is still saved.
    g_unix_signal_add(SIGTERM, &GtkPlatform::on_signal, nullptr);
    g_unix_signal_add(SIGINT, &GtkPlatform::on_signal, nullptr);
    g_unix_signal_add(SIGHUP, &GtkPlatform::on_signal, nullptr);
  }
  // notify() initialises libnotify only on first use, so it is torn down only if that happened.
  ~GtkPlatform() override {
    if (notify_is_initted()) notify_uninit();
    g_object_unref(context_);
  }

  // The XDG user data and config directories as GLib resolves them from the environment.
  std::string user_data_dir() const override { return g_get_user_data_dir(); }
  std::string user_config_dir() const override { return g_get_user_config_dir(); }

  // From this call on, GLib's structured log records go through write_glib_log instead of GLib's
  // default writer.
  void route_platform_logs() override { g_log_set_writer_func(write_glib_log, nullptr, nullptr); }

  // Takes ownership of the lock. A negative listen descriptor means nothing is watched, so
  // on_second_ is stored but never called. The watch carries `this` and is never removed.
  void serve_second_launches(std::unique_ptr<InstanceLock> lock,
                             SecondInstanceHandler on_second) override {
    lock_ = std::move(lock);
    on_second_ = std::move(on_second);
    if (lock_->listen_fd() >= 0)
      g_unix_fd_add(lock_->listen_fd(), G_IO_IN, &GtkPlatform::on_handover, this);
  }

  void serve_commands(Window& window, const std::string& app_origin, const std::string& ipc_origin,
                      CommandHandler handler) override {
    // Assumes the window came from create_window, which only makes GtkHostWindow.
    auto& host_window = static_cast<GtkHostWindow&>(window);
    // The transfer channel gets a copy of handler first; the command channel then takes the
    // original by move, so this order must stay.
    transfer_ = std::make_unique<TransferChannel>(host_window.web_view(), app_origin, handler);
    channel_ = std::make_unique<CommandChannel>(context_, host_window.web_view(), app_origin,
                                                ipc_origin, std::move(handler));
  }

  // Points WebKit at the directory of web-process extensions and passes them the app origin as a
  // string GVariant.
  void use_page_extension(const std::string& directory, const std::string& app_origin) override {
    webkit_web_context_set_web_extensions_directory(context_, directory.c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(
        context_, g_variant_new_string(app_origin.c_str()));
  }

  void register_scheme(const std::string& scheme, SchemeHandler handler) override {
    // WebKit owns the heap copy and deletes it through the destroy notify below.
    auto* owned = new SchemeHandler(std::move(handler));
    webkit_web_context_register_uri_scheme(
        context_, scheme.c_str(), &GtkPlatform::on_scheme_request, owned,
        [](gpointer p) { delete static_cast<SchemeHandler*>(p); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    // Marking the scheme secure and CORS-enabled lets pages on it count as secure contexts and
    // take part in cross-origin requests.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  }

  std::unique_ptr<Window> create_window(const WindowConfig& config, const std::string& app_origin,
                                        const WindowIconPixels& icon) override {
    // Every window shares this context, so schemes and extension settings registered on it apply
    // to all of them.
    return std::make_unique<GtkHostWindow>(context_, config, app_origin, icon);
  }

  std::optional<std::string> choose_open_file(const FileDialogRequest& request) override {
    GtkFileChooserNative* native = gtk_file_chooser_native_new(
        request.title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    // Local only, so an accepted choice always has a filename for run_chooser to return.
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(native), TRUE);
    add_filter(GTK_FILE_CHOOSER(native), request.filter);
    return run_chooser(native);
  }

  std::optional<std::string> choose_save_file(const FileDialogRequest& request) override {
    GtkFileChooserNative* native = gtk_file_chooser_native_new(
        request.title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    // GTK asks before replacing an existing file, and accepts only after that confirmation.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    add_filter(chooser, request.filter);
    gtk_file_chooser_set_current_name(chooser, suggestion_for_disk(request.suggested_name).c_str());
    return run_chooser(native);
  }

  void show_info_box(const std::string& title, const std::string& text) override {
    // The text goes through "%s", so a percent sign in it is shown literally and never read as a
    // format directive.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                               GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    // Blocks in the dialog's own loop until OK or close; the dialog is destroyed after.
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
  }

  void notify(const std::string& app_name, const std::string& title,
              const std::string& body) override {
    // libnotify is initialised on the first call with this app name. If init fails, the
    // notification is dropped and init is tried again on the next call.
    if (!notify_is_initted() && !notify_init(app_name.c_str())) return;
    NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
    notify_notification_show(n, nullptr);  // failures are ignored
    g_object_unref(n);
  }

  // Returns nullopt on success. On failure it returns GLib's error text, or the fixed message when
  // no error was set.
  std::optional<std::string> open_url(const std::string& url) override {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return std::nullopt;
    std::string text = error ? error->message : "cannot open the address";
    if (error) g_error_free(error);
    return text;
  }

  // Monitor rectangles in device pixels. For example, a logical 1920x1080 monitor at (1920,0) with
  // scale 2 becomes (3840,0,3840,2160). The list is empty without a default display.
  std::vector<PixelRect> monitors() const override {
    std::vector<PixelRect> out;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return out;
    int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      GdkRectangle r;
      gdk_monitor_get_geometry(monitor, &r);
      int s = gdk_monitor_get_scale_factor(monitor);
      out.push_back({r.x * s, r.y * s, r.width * s, r.height * s});
    }
    return out;
  }

  // Blocks until gtk_main_quit, which comes from closing the window, the quit menu item or a
  // signal. It always returns 0.
  int run() override {
    gtk_main();
    return 0;
  }

 private:
  // A connection still receiving its message: read whenever it is readable, dropped
  // at its deadline. The window thread never waits on the peer.
  struct Receiving {
    GtkPlatform* platform;
    std::shared_ptr<InstanceConnection> connection;
    // Source ids of the fd watch and the deadline timer. Whichever fires first removes the other
    // before deleting this struct, so it is freed exactly once.
    guint watch = 0;
    guint timer = 0;
  };

  // Accepts one connection per wakeup. A null connection just keeps the listener watched.
  static gboolean on_handover(gint, GIOCondition, gpointer data) {
    auto* self = static_cast<GtkPlatform*>(data);
    std::shared_ptr<InstanceConnection> connection = self->lock_->accept_one();
    if (!connection) return G_SOURCE_CONTINUE;
    auto* receiving = new Receiving{self, std::move(connection)};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        receiving->connection->deadline() - std::chrono::steady_clock::now());
    receiving->watch = g_unix_fd_add(receiving->connection->fd(),
                                     static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                     &GtkPlatform::on_handover_readable, receiving);
    // For example, a deadline 250 ms ahead gives a 250 ms timer. One already 40 ms past gives -40,
    // clamped to 0, so the timer fires on the next loop pass.
    receiving->timer = g_timeout_add(static_cast<guint>(std::max<long>(0, left.count())),
                                     &GtkPlatform::on_handover_deadline, receiving);
    return G_SOURCE_CONTINUE;
  }

  // Reads what is available. More keeps the watch. Any other result removes the timer, passes on a
  // complete message, and frees the struct together with its reference to the connection.
  static gboolean on_handover_readable(gint, GIOCondition, gpointer data) {
    auto* receiving = static_cast<Receiving*>(data);
    const auto progress = receiving->connection->receive();
    if (progress == InstanceConnection::Progress::More) return G_SOURCE_CONTINUE;
    g_source_remove(receiving->timer);
    if (progress == InstanceConnection::Progress::Complete)
      receiving->platform->handle_handover(std::move(receiving->connection));
    delete receiving;
    return G_SOURCE_REMOVE;
  }

  static gboolean on_handover_deadline(gpointer data) {
    auto* receiving = static_cast<Receiving*>(data);
    // The watch is removed first, so on_handover_readable cannot run with the struct deleted here.
    g_source_remove(receiving->watch);
    delete receiving;  // closes the connection unanswered
    return G_SOURCE_REMOVE;
  }

  // A message that does not parse, or a missing handler, is acknowledged at once. Otherwise the
  // callback holds a shared copy of the connection, keeping it open until on_second_ calls it, now
  // or later.
  void handle_handover(std::shared_ptr<InstanceConnection> connection) {
    std::optional<Handover> handover = parse_handover(connection->message());
    if (!handover || !on_second_) {
      connection->acknowledge();
      return;
    }
    on_second_(std::move(handover->args), std::move(handover->working_directory),
               [connection] { connection->acknowledge(); });
  }

  // Quits the main loop so run() returns as it does after closing the window. Each signal's source
  // removes itself after its first delivery.
  static gboolean on_signal(gpointer) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }

  // Copies the URL and any Origin header into a SchemeRequest. The extra reference keeps the
  // WebKit request alive after this returns, until the response is delivered.
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto& handler = *static_cast<SchemeHandler*>(data);
    SchemeRequest req;
    req.url = webkit_uri_scheme_request_get_uri(request);
    if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request))
      if (const char* origin = soup_message_headers_get_one(h, "Origin")) req.origin = origin;
    g_object_ref(request);
    auto responder = [request,
                      done = std::make_shared<std::atomic_bool>(false)](HttpResponse response) {
      if (done->exchange(true)) return;
      auto* payload =
          new std::pair<WebKitURISchemeRequest*, HttpResponse>(request, std::move(response));
      g_main_context_invoke_full(
          nullptr, G_PRIORITY_DEFAULT,
          [](gpointer p) -> gboolean {
            auto* pr = static_cast<std::pair<WebKitURISchemeRequest*, HttpResponse>*>(p);
            const HttpResponse& r = pr->second;
            finish_scheme_request(pr->first, r.status, r.content_type, r.headers,
                                  g_bytes_new(r.body.data(), r.body.size()));
            return G_SOURCE_REMOVE;
          },
          payload,
          [](gpointer p) {
            auto* pr = static_cast<std::pair<WebKitURISchemeRequest*, HttpResponse>*>(p);
            g_object_unref(pr->first);
            delete pr;
          });
    };
    // The handler gets the responder by value and may answer now or later.
    handler(std::move(req), std::move(responder));
  }

  WebKitWebContext* context_ = nullptr;
  SecondInstanceHandler on_second_;
  std::unique_ptr<InstanceLock> lock_;
  // Both channels stay null until serve_commands.
  std::unique_ptr<CommandChannel> channel_;
  std::unique_ptr<TransferChannel> transfer_;
};

}  // namespace

std::unique_ptr<Platform> make_platform(int& argc, char**& argv) {
  // Returns null when GTK cannot open a display. GTK may remove its own options from argc and
  // argv.
  if (!gtk_init_check(&argc, &argv)) return nullptr;
  return std::make_unique<GtkPlatform>();
}

}  // namespace quillary::platform

// The desktop module's entry point (platform/platform_module.h); null without a display.
extern "C" quillary::platform::Platform* quillary_make_platform(int* argc, char*** argv) {
  // Ownership passes to the caller as a raw pointer.
  return quillary::platform::make_platform(*argc, *argv).release();
}
