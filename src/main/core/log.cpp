/*
 * A single process-wide sink lives in a function-local static; log_record forwards to it when it
 * is set and drops the record otherwise.
 */
#include "core/log.h"

#include <utility>

namespace quillary {

namespace {
LogSinkFn& sink_slot() {
  static LogSinkFn sink;
  return sink;
}
}  // namespace

void set_log_sink(LogSinkFn sink) { sink_slot() = std::move(sink); }

void log_record(LogLevel level, std::string_view target, std::string_view message) {
  if (const auto& sink = sink_slot()) sink(level, target, message);
}

}  // namespace quillary
