// Times the command channel as the page meets it: read_pdf from disk to page,
// save_bytes from page to disk, and a small command's round trip. The window runs
// the host's own channel and command handler; only the page is the bench's own.
//   commands-bench FOLDER SIZE_MB...   (prints one line per figure)
// QUILLARY_BENCH_TRANSFER_DIR=<folder of the extension> measures the transfer path.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/app_config.h"
#include "core/app_state.h"
#include "core/host_commands.h"
#include "core/window_icon.h"
#include "platform/platform.h"
#include "platform/platform_command_host.h"

using namespace quillary;

namespace {

// The page's only job is to pull in /bench.js; serve answers that path with kScript and every
// other path with this page.
constexpr const char* kPage = R"HTML(<!DOCTYPE html><html><head><meta charset="utf-8">
<script src="/bench.js"></script></head><body>bench</body></html>)HTML";

// Reads the file list from the files query parameter, times read_pdf then save_bytes for each
// file, then times 200 set_window_title calls. Each figure goes back through bench_report, and the
// run ends with bench_done, which main answers by exiting. With n = 200 the median is times[100]
// and p95 is times[190] after sorting. Any failure is reported as one line and bench_done still
// follows.
constexpr const char* kScript = R"JS(
const q = new URLSearchParams(location.search);
const files = JSON.parse(q.get('files'));
const report = (line) => hostIpc.invoke('bench_report', { line });
const ms = (t) => (performance.now() - t).toFixed(0);
addEventListener('DOMContentLoaded', async () => {
  try {
    for (const f of files) {
      let t = performance.now();
      if (f === files[0]) await report(`transfer: ${typeof window.__quillaryTransfer}`);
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

// Any URL containing /bench.js gets the script, and any other URL gets the page, both with the
// default status 200.
HttpResponse serve(const std::string& url) {
  HttpResponse r;
  const bool script = url.find("/bench.js") != std::string::npos;
  r.content_type = script ? "text/javascript" : "text/html";
  r.headers = {{"Content-Type", r.content_type}};
  r.body = script ? kScript : kPage;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  // Needs a folder and at least one size.
  if (argc < 3) {
    std::cerr << "usage: commands-bench FOLDER SIZE_MB...\n";
    return 2;
  }
  // Sizes are kept as the text given: they form the file names, and std::stoi parses them for the
  // mb field, so a size that is not a number throws out of main.
  std::vector<std::string> sizes(argv + 2, argv + argc);
  const std::string folder = argv[1];
  auto platform = platform::make_platform(argc, argv);
  if (!platform) return 1;
  AppConfig config = generate_context();
  // No start-up PDF is pending.
  AppState state(std::nullopt);
  nlohmann::json files = nlohmann::json::array();
  for (const auto& mb : sizes) {
    // For folder "f" and size "10", it reads f/10mb.pdf and writes f/10mb-saved.pdf.
    const std::string in = folder + "/" + mb + "mb.pdf", out = folder + "/" + mb + "mb-saved.pdf";
    // Both paths go into the read-write set of the state that invoke_handler receives.
    state.allow(in);
    state.allow(out);
    files.push_back({{"mb", std::stoi(mb)}, {"path", in}, {"out", out}});
  }
  // Registered before the window exists, so the first load of the page is already served.
  platform->register_scheme(config.app_scheme,
                            [](platform::SchemeRequest request, platform::SchemeResponder respond) {
                              respond(serve(request.url));
                            });
  // With a folder here, the documents travel through the web process extension.
  if (const char* dir = std::getenv("QUILLARY_BENCH_TRANSFER_DIR"))
    platform->use_page_extension(dir, config.app_origin);
  // The configuration leaves the window hidden until frontend_ready, which this page never sends,
  // so it is shown here.
  config.window.visible = true;
  auto window = platform->create_window(config.window, config.app_origin, window_icon_rgba());
  platform::PlatformCommandHost host(*platform, *window, config.product_name);
  platform->serve_commands(
      *window, config.app_origin, config.ipc_origin,
      [&](CommandCall call, platform::CommandResponder respond) {
        // bench_report and bench_done are answered here; every other command goes to the host's
        // own handler.
        if (call.command == "bench_report") {
          // A body without "line" prints an empty line. A body that is not JSON makes parse throw.
          std::printf("%s\n", nlohmann::json::parse(call.json_body).value("line", "").c_str());
          std::fflush(stdout);
          return respond(CommandReply::null());
        }
        if (call.command == "bench_done") {
          // The reply is sent before exit, so the page's last invoke is answered first.
          respond(CommandReply::null());
          std::exit(0);
        }
        respond(invoke_handler(call, state, host, config));
      });
  window->show();
  // Percent-encodes every byte except ASCII letters and digits, so '{' becomes %7B and '/' becomes
  // %2F. URLSearchParams decodes it back in the script.
  std::string query = files.dump();
  std::string escaped;
  for (unsigned char c : query) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%%%02X", c);
    escaped += std::isalnum(c) ? std::string(1, char(c)) : std::string(buf);
  }
  window->load(config.app_origin + "/bench.html?files=" + escaped);
  // The run normally ends through std::exit in the bench_done branch.
  return platform->run();
}
