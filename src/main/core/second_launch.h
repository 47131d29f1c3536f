// A second start of the program: the message it hands to the running instance,
// and what the running instance does with it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillary {

class AppState;
class CommandHost;

struct Handover {
  std::string working_directory;
  std::vector<std::string> args;  // the program path first
};

// The working directory and then each argument, every field ended by a zero byte:
// no path can hold one, so no name is ever split ("|", line feeds, any bytes).
std::string encode_handover(std::string_view working_directory,
                            const std::vector<std::string>& args);

// This process's working directory as the shell named it ($PWD when that is the
// same folder, so a folder reached through a link keeps its name), else the system's.
std::string launch_directory();

// The fields exactly as sent; nothing when the message is not of that form.
std::optional<Handover> parse_handover(std::string_view data);

// In the running instance, on the window thread.
void on_second_instance(const std::vector<std::string>& args, std::string_view working_directory,
                        AppState& state, CommandHost& host);

}  // namespace quillary
