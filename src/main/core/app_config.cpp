/*
 * Builds the fixed configuration: names, origins, window settings, the content security policy and
 * the list of host command names. content_security_policy joins its ten directives with "; ". The
 * policy's connect-src is built from ipc_origin, so generate_context sets that origin before
 * building the policy. is_host_command looks a name up in the stored list.
 */
#include "core/app_config.h"

#include <algorithm>

#include "core/host_commands.h"
#include "core/page_set.h"

namespace quillary {

std::string content_security_policy(std::string_view ipc_origin) {
  std::string connect = "connect-src 'self' ipc: ";
  connect.append(ipc_origin).append(" data: blob:");
  const std::string directives[] = {
      "default-src 'self'",         "script-src 'self'",     "style-src 'self' 'unsafe-inline'",
      "img-src 'self' data: blob:", "font-src 'self' data:", connect,
      "worker-src 'self' blob:",    "object-src 'none'",     "base-uri 'none'",
      "form-action 'self'",
  };
  std::string policy;
  for (const auto& d : directives) {
    // The separator goes only between directives, never before the first.
    if (!policy.empty()) policy += "; ";
    policy += d;
  }
  return policy;
}

AppConfig generate_context() {
  AppConfig c;
  c.product_name = "Quillary";
  c.version = QUILLARY_VERSION;
  c.identifier = kAppIdentifier;
  c.site_origin = QUILLARY_SITE_ORIGIN;
  c.app_scheme = "app";
  c.app_origin = "app://localhost";
  c.ipc_origin = "ipc://localhost";
  c.company = "Korvane";

  c.window.label = "main";
  c.window.url = "index.html";
  c.window.title = c.product_name;
  c.window.width = 1280;
  c.window.height = 800;
  c.window.min_width = 960;
  c.window.min_height = 600;
  c.window.center = true;
  c.window.visible = false;            // frontend_ready shows it
  c.window.drag_drop_enabled = false;  // drops reach the page as drop events

  // Uses the ipc_origin set above.
  c.csp = content_security_policy(c.ipc_origin);
  c.host_commands = host_command_names();
  c.pages = &embedded_page_set();
  return c;
}

// A linear scan with an exact, case-sensitive match; an empty list refuses every name.
bool is_host_command(const AppConfig& config, std::string_view name) {
  return std::find(config.host_commands.begin(), config.host_commands.end(), name) !=
         config.host_commands.end();
}

}  // namespace quillary
