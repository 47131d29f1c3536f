// Log records of the host. The sink that writes them (standard output and the
// two log files) is installed at start-up; until then records are dropped.
#pragma once

#include <functional>
#include <string_view>

namespace quillary {

enum class LogLevel { Trace, Debug, Info, Warn, Error };

// The host's own target.
inline constexpr std::string_view kLogTarget = "quillary";

using LogSinkFn = std::function<void(LogLevel, std::string_view target, std::string_view message)>;

// Installs the process-wide sink (replacing any earlier one). Not thread-safe
// against concurrent log_record calls: call it during start-up.
void set_log_sink(LogSinkFn sink);

void log_record(LogLevel level, std::string_view target, std::string_view message);

}  // namespace quillary
