// The command handler: every page-to-host call arrives here by name.
#pragma once

#include <string>
#include <string_view>

#include "core/command_call.h"
#include "core/command_host.h"

namespace quillary {

class AppState;
struct AppConfig;

CommandReply invoke_handler(const CommandCall& call, AppState& state, CommandHost& host,
                            const AppConfig& config);

// open_external's test, on the exact bytes of `url`.
bool is_external_url_allowed(std::string_view url, std::string_view site_origin);

// The save dialog pick_save_path shows for `default_name`.
FileDialogRequest save_dialog_for(std::string_view default_name);

}  // namespace quillary
