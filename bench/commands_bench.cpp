// Times the command channel as the page meets it: read_pdf from disk to page,
// save_bytes from page to disk, and a small command's round trip. The window runs
// the host's own channel and command handler; only the page is the bench's own.
//   commands-bench FOLDER SIZE_MB...   (prints one line per figure)
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "core/app_config.h"
#include "core/app_state.h"
#include "core/host_commands.h"
#include "core/serial_queue.h"
#include "platform/gtk/command_channel.h"
#include "platform/gtk/desktop_host.h"

using namespace quillary;

namespace {

constexpr const char* kPage = R"HTML(<!DOCTYPE html><html><head><meta charset="utf-8">
<script src="/bench.js"></script></head><body>bench</body></html>)HTML";

constexpr const char* kScript = R"JS(
const q = new URLSearchParams(location.search);
const files = JSON.parse(q.get('files'));
const report = (line) => hostIpc.invoke('bench_report', { line });
const ms = (t) => (performance.now() - t).toFixed(0);
addEventListener('DOMContentLoaded', async () => {
  try {
    for (const f of files) {
      let t = performance.now();
      const buf = await hostIpc.invoke('read_pdf', { path: f.path });
      await report(`read_pdf ${f.mb} MB: ${ms(t)} ms (${buf.byteLength} bytes)`);
      t = performance.now();
      await hostIpc.invoke('save_bytes', new Uint8Array(buf), { headers: { 'x-path': encodeURIComponent(f.out) } });
      await report(`save_bytes ${f.mb} MB: ${ms(t)} ms`);
    }
    const n = 200, times = [];
    for (let i = 0; i < n; i++) {
      const t = performance.now();
      await hostIpc.invoke('set_window_title', { title: 'bench ' + i });
      times.push(performance.now() - t);
    }
    times.sort((a, b) => a - b);
    await report(`small command round trip: median ${times[n >> 1].toFixed(2)} ms, p95 ${times[Math.floor(n * 0.95)].toFixed(2)} ms`);
  } catch (e) {
    await report('failed: ' + e);
  }
  await hostIpc.invoke('bench_done', {});
});
)JS";

void serve(WebKitURISchemeRequest* request, gpointer) {
  const std::string path = webkit_uri_scheme_request_get_path(request);
  const bool script = path == "/bench.js";
  const char* body = script ? kScript : kPage;
  GInputStream* stream = g_memory_input_stream_new_from_data(body, -1, nullptr);
  webkit_uri_scheme_request_finish(request, stream, -1, script ? "text/javascript" : "text/html");
  g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: commands-bench FOLDER SIZE_MB...\n";
    return 2;
  }
  gtk_init(&argc, &argv);
  AppConfig config = generate_context();
  AppState state;
  SerialQueue queue;
  const std::filesystem::path folder = argv[1];
  std::string files = "[";
  for (int i = 2; i < argc; ++i) {
    const auto in = folder / (std::string(argv[i]) + "mb.pdf");
    const auto out = folder / (std::string(argv[i]) + "mb-saved.pdf");
    state.allow(in);
    state.allow(out);
    if (files.size() > 1) files += ',';
    files += "{\"mb\":" + std::string(argv[i]) + ",\"path\":\"" + in.string() + "\",\"out\":\"" +
             out.string() + "\"}";
  }
  files += "]";

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, config.app_scheme.c_str(), serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, config.app_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, config.app_scheme.c_str());

  gtk::DesktopHost* host = nullptr;
  gtk::CommandChannel channel(config.app_origin, config.ipc_origin, queue, [&](CommandCall& call) {
    if (call.command == "bench_report") {
      const auto line = nlohmann::json::parse(call.json_body).value("line", "");
      std::printf("%s\n", line.c_str());
      std::fflush(stdout);
      return CommandReply::null();
    }
    if (call.command == "bench_done") {
      gtk_main_quit();
      return CommandReply::null();
    }
    return invoke_handler(call, state, *host, config);
  });
  channel.register_scheme(context);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  channel.attach(WEBKIT_WEB_VIEW(view));
  gtk::DesktopHost desktop(GTK_WINDOW(window), channel, config.product_name);
  host = &desktop;
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  gchar* escaped = g_uri_escape_string(files.c_str(), nullptr, FALSE);
  const std::string url = config.app_origin + "/bench.html?files=" + escaped;
  g_free(escaped);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
  gtk_main();
  return 0;
}
