// The platform on GTK 3 + WebKitGTK 4.1.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libnotify/notify.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "core/second_launch.h"
#include "core/single_instance.h"
#include "platform/gtk/command_channel.h"
#include "platform/gtk/gtk_window.h"
#include "platform/platform.h"

namespace quillary::platform {

namespace {

LogLevel level_of(GLogLevelFlags flags) {
  if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return LogLevel::Error;
  if (flags & G_LOG_LEVEL_WARNING) return LogLevel::Warn;
  if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return LogLevel::Info;
  return LogLevel::Debug;
}

GLogWriterOutput write_glib_log(GLogLevelFlags flags, const GLogField* fields, gsize n_fields,
                                gpointer) {
  LogLevel level = level_of(flags);
  if (level < LogLevel::Info) return G_LOG_WRITER_HANDLED;
  std::string domain = "glib";
  std::string message;
  for (gsize i = 0; i < n_fields; ++i) {
    const GLogField& f = fields[i];
    auto text = [&] {
      return f.length < 0 ? std::string(static_cast<const char*>(f.value))
                          : std::string(static_cast<const char*>(f.value), f.length);
    };
    if (std::strcmp(f.key, "GLIB_DOMAIN") == 0 && f.value) domain = text();
    if (std::strcmp(f.key, "MESSAGE") == 0 && f.value) message = text();
  }
  log_record(level, domain, message);
  return G_LOG_WRITER_HANDLED;
}

void finish_request(WebKitURISchemeRequest* request, const HttpResponse& r) {
  GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
  if (!r.content_type.empty()) {
    webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
  }
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : r.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

std::string read_body(WebKitURISchemeRequest* request) {
  GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
  if (!in) return {};
  GOutputStream* out = g_memory_output_stream_new_resizable();
  g_output_stream_splice(out, in,
                         static_cast<GOutputStreamSpliceFlags>(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE |
                                                               G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
                         nullptr, nullptr);
  auto* mem = G_MEMORY_OUTPUT_STREAM(out);
  std::string body(static_cast<const char*>(g_memory_output_stream_get_data(mem)),
                   g_memory_output_stream_get_data_size(mem));
  g_object_unref(out);
  g_object_unref(in);
  return body;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) {
      // GTK 3 patterns match case: spell each letter both ways.
      std::string pattern = "*.";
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
}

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

class GtkPlatform final : public Platform {
 public:
  GtkPlatform() {
    context_ = webkit_web_context_new();
    // Signals end the loop like closing the window does, so geometry is still saved.
    g_unix_signal_add(SIGTERM, &GtkPlatform::on_signal, nullptr);
    g_unix_signal_add(SIGINT, &GtkPlatform::on_signal, nullptr);
    g_unix_signal_add(SIGHUP, &GtkPlatform::on_signal, nullptr);
  }
  ~GtkPlatform() override {
    if (notify_is_initted()) notify_uninit();
    g_object_unref(context_);
  }

  std::string user_data_dir() const override { return g_get_user_data_dir(); }
  std::string user_config_dir() const override { return g_get_user_config_dir(); }

  void route_platform_logs() override { g_log_set_writer_func(write_glib_log, nullptr, nullptr); }

  SingleInstance claim_single_instance(const std::string& identifier,
                                       const std::vector<std::string>& args,
                                       SecondInstanceHandler on_second) override {
    gchar* cwd = g_get_current_dir();
    const std::string message = encode_handover(cwd, args);
    g_free(cwd);
    lock_ = InstanceLock::start(instance_folder(identifier), identifier, message);
    if (lock_->role() == InstanceLock::Role::HandedOver) return SingleInstance::HandedOver;
    on_second_ = std::move(on_second);
    if (lock_->listen_fd() >= 0)
      g_unix_fd_add(lock_->listen_fd(), G_IO_IN, &GtkPlatform::on_handover, this);
    return SingleInstance::First;
  }

  void serve_commands(Window& window, const std::string& app_origin,
                      const std::string& ipc_origin, CommandHandler handler) override {
    auto& host_window = static_cast<GtkHostWindow&>(window);
    channel_ = std::make_unique<CommandChannel>(context_, host_window.web_view(), app_origin,
                                                ipc_origin, std::move(handler));
  }

  void register_scheme(const std::string& scheme, SchemeHandler handler) override {
    auto* owned = new SchemeHandler(std::move(handler));
    webkit_web_context_register_uri_scheme(
        context_, scheme.c_str(), &GtkPlatform::on_scheme_request, owned,
        [](gpointer p) { delete static_cast<SchemeHandler*>(p); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  }

  std::unique_ptr<Window> create_window(const WindowConfig& config, const std::string& app_origin,
                                        const WindowIconPixels& icon) override {
    auto window = std::make_unique<GtkHostWindow>(context_, config, app_origin, icon);
    ++open_windows_;
    return window;
  }

  std::optional<std::string> open_file_dialog(const OpenDialogOptions& options) override {
    GtkFileChooserNative* native = gtk_file_chooser_native_new(
        options.title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(native), TRUE);
    add_filters(GTK_FILE_CHOOSER(native), options.filters);
    return run_chooser(native);
  }

  std::optional<std::string> save_file_dialog(const SaveDialogOptions& options) override {
    GtkFileChooserNative* native = gtk_file_chooser_native_new(
        options.title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    add_filters(chooser, options.filters);
    gtk_file_chooser_set_current_name(chooser, options.suggested_name.c_str());
    return run_chooser(native);
  }

  void message_box(const std::string& title, const std::string& text) override {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                               GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
  }

  void notify(const std::string& app_name, const std::string& title,
              const std::string& body) override {
    if (!notify_is_initted() && !notify_init(app_name.c_str())) return;
    NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
    notify_notification_show(n, nullptr);  // failures are ignored
    g_object_unref(n);
  }

  std::optional<std::string> open_url(const std::string& url) override {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return std::nullopt;
    std::string text = error ? error->message : "cannot open the address";
    if (error) g_error_free(error);
    return text;
  }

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

  int run() override {
    gtk_main();
    return 0;
  }

  void post(std::function<void()> fn) override {
    auto* owned = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        owned, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  }

 private:
  static gboolean on_handover(gint, GIOCondition, gpointer data) {
    auto* self = static_cast<GtkPlatform*>(data);
    std::shared_ptr<InstanceConnection> connection = self->lock_->accept_one();
    if (!connection) return G_SOURCE_CONTINUE;
    Handover handover = parse_handover(connection->message());
    if (!self->on_second_) {
      connection->acknowledge();
      return G_SOURCE_CONTINUE;
    }
    self->on_second_(std::move(handover.args), std::move(handover.working_directory),
                     [connection] { connection->acknowledge(); });
    return G_SOURCE_CONTINUE;
  }

  static gboolean on_signal(gpointer) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto& handler = *static_cast<SchemeHandler*>(data);
    SchemeRequest req;
    req.url = webkit_uri_scheme_request_get_uri(request);
    if (const char* m = webkit_uri_scheme_request_get_http_method(request)) req.method = m;
    if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
      SoupMessageHeadersIter it;
      soup_message_headers_iter_init(&it, h);
      const char* name;
      const char* value;
      while (soup_message_headers_iter_next(&it, &name, &value)) {
        std::string lower = name;
        for (char& c : lower) c = g_ascii_tolower(c);
        if (lower == "origin") req.origin = value;
        req.headers.emplace_back(std::move(lower), value);
      }
    }
    req.body = read_body(request);
    req.web_view_id =
        reinterpret_cast<std::uintptr_t>(webkit_uri_scheme_request_get_web_view(request));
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
            finish_request(pr->first, pr->second);
            return G_SOURCE_REMOVE;
          },
          payload,
          [](gpointer p) {
            auto* pr = static_cast<std::pair<WebKitURISchemeRequest*, HttpResponse>*>(p);
            g_object_unref(pr->first);
            delete pr;
          });
    };
    handler(std::move(req), std::move(responder));
  }

  WebKitWebContext* context_ = nullptr;
  int open_windows_ = 0;
  SecondInstanceHandler on_second_;
  std::unique_ptr<InstanceLock> lock_;
  std::unique_ptr<CommandChannel> channel_;
};

}  // namespace

std::unique_ptr<Platform> make_platform(int& argc, char**& argv) {
  if (!gtk_init_check(&argc, &argv)) return nullptr;
  return std::make_unique<GtkPlatform>();
}

}  // namespace quillary::platform
