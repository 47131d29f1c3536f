// A second start of the program: the message it hands to the running instance,
// and what the running instance does with it.
#pragma once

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

// Working directory, "|", the arguments joined by "|", then one zero byte.
std::string encode_handover(std::string_view working_directory,
                            const std::vector<std::string>& args);

// Reads up to the first zero byte; bytes that are not UTF-8 become U+FFFD.
Handover parse_handover(std::string_view data);

// In the running instance, on the window thread.
void on_second_instance(const std::vector<std::string>& args, std::string_view working_directory,
                        AppState& state, CommandHost& host);

}  // namespace quillary
