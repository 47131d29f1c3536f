// Preloaded into build/quillary by benchmarks and desktop tests: reports when the page's
// first load finishes, and can stand in for page behaviour, without any change to the
// program itself.
#include <dlfcn.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <ctime>

namespace {

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  static bool reported = false;
  if (event != WEBKIT_LOAD_FINISHED || reported) return;
  reported = true;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::fprintf(stderr, "start-probe load-finished %lld\n",
               static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
  std::fflush(stderr);
  // For tests of the window itself, whose page script may keep the page's own request
  // from the host: the window is asked for as the page asks, before that script runs.
  if (g_getenv("QUILLARY_PROBE_SHOW")) {
    webkit_web_view_evaluate_javascript(view, "hostIpc.invoke('frontend_ready')", -1, nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }
  // Toolkit-style messages at each level, to see which reach the program's log.
  if (g_getenv("QUILLARY_PROBE_LOG")) {
    g_log("ProbeDomain", G_LOG_LEVEL_WARNING, "probe warning %d", 1);
    g_log("ProbeDomain", G_LOG_LEVEL_MESSAGE, "probe message");
    g_log("ProbeDomain", G_LOG_LEVEL_INFO, "probe info");
    g_log("ProbeDomain", G_LOG_LEVEL_DEBUG, "probe debug");
    g_log(nullptr, G_LOG_LEVEL_CRITICAL, "probe critical");
    std::fprintf(stderr, "start-probe logged\n");
    std::fflush(stderr);
  }
  // Runs a page script, reports each address the main frame goes to, and where it is
  // a moment later.
  if (const char* script = g_getenv("QUILLARY_PROBE_SCRIPT")) {
    // Every address the main frame goes to, as it goes there.
    g_signal_connect(view, "notify::uri", G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer) {
                       std::fprintf(stderr, "start-probe uri-changed %s\n",
                                    webkit_web_view_get_uri(v));
                       std::fflush(stderr);
                     }),
                     nullptr);
    webkit_web_view_evaluate_javascript(view, script, -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
    g_timeout_add(
        1500,
        +[](gpointer v) -> gboolean {
          std::fprintf(stderr, "start-probe uri %s\n", webkit_web_view_get_uri(WEBKIT_WEB_VIEW(v)));
          std::fflush(stderr);
          return G_SOURCE_REMOVE;
        },
        view);
  }
}

// QUILLARY_PROBE_HOLD_READY: the page's request to be shown is refused before the host
// sees it, as if the page never asked.
struct HeldScheme {
  WebKitURISchemeRequestCallback callback;
  gpointer data;
};

void on_ipc_request(WebKitURISchemeRequest* request, gpointer p) {
  auto* held = static_cast<HeldScheme*>(p);
  const gchar* path = webkit_uri_scheme_request_get_path(request);
  if (path && g_str_has_suffix(path, "/frontend_ready")) {
    std::fprintf(stderr, "start-probe ready-held\n");
    std::fflush(stderr);
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "held");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  held->callback(request, held->data);
}

}  // namespace

extern "C" void webkit_web_context_register_uri_scheme(WebKitWebContext* context,
                                                       const gchar* scheme,
                                                       WebKitURISchemeRequestCallback callback,
                                                       gpointer user_data, GDestroyNotify destroy) {
  using Fn = void (*)(WebKitWebContext*, const gchar*, WebKitURISchemeRequestCallback, gpointer,
                      GDestroyNotify);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "webkit_web_context_register_uri_scheme"));
  if (g_getenv("QUILLARY_PROBE_HOLD_READY") && g_strcmp0(scheme, "ipc") == 0) {
    // Kept for the program's lifetime, like the program's own handler.
    auto* held = new HeldScheme{callback, user_data};
    real(context, scheme, &on_ipc_request, held, nullptr);
    return;
  }
  real(context, scheme, callback, user_data, destroy);
}

extern "C" void webkit_web_view_load_uri(WebKitWebView* view, const gchar* uri) {
  using Fn = void (*)(WebKitWebView*, const gchar*);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "webkit_web_view_load_uri"));
  static bool connected = false;
  if (!connected) {
    connected = true;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::fprintf(stderr, "start-probe load-requested %lld\n",
                 static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  }
  real(view, uri);
}
