// The command handler: every page-to-host call arrives here by name. The host's
// commands are one table; the configured command list and the dispatch both come
// from it, so a new command is one entry.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_call.h"
#include "core/command_host.h"

namespace quillary {

class AppState;
struct AppConfig;

// What a command body may use.
struct CommandContext {
  const CommandCall& call;
  AppState& state;
  CommandHost& host;
  const AppConfig& config;
};

struct HostCommand {
  std::string_view name;
  // Named text arguments of the call's JSON object, taken out in this order before
  // the body runs; none for a command that reads the call itself (a raw body).
  std::vector<std::string_view> arguments;
  CommandReply (*run)(const CommandContext& context, std::span<const std::string> args);
};

// In the handler's order.
const std::vector<HostCommand>& host_command_table();
std::vector<std::string> host_command_names();

CommandReply invoke_handler(const CommandCall& call, AppState& state, CommandHost& host,
                            const AppConfig& config);

// open_external's test, on the exact bytes of `url`.
bool is_external_url_allowed(std::string_view url, std::string_view site_origin);

// The save dialog pick_save_path shows for `default_name`.
FileDialogRequest save_dialog_for(std::string_view default_name);

}  // namespace quillary
