// Ends the program on a broken invariant or a start-up failure that cannot be recovered.
#pragma once

#include <string_view>

namespace quillary {

inline constexpr int kFatalExitCode = 101;

// Writes the message and a line feed to standard error and exits with kFatalExitCode.
[[noreturn]] void fatal_stop(std::string_view message);

}  // namespace quillary
