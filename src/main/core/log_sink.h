// The sink behind log_record: standard output plus size-capped log files.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"

namespace quillary {

inline constexpr std::uint64_t kLogFileCap = 5000000;

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(LogLevel level);

// "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message\n", time in UTC.
std::string format_log_line(std::chrono::system_clock::time_point when, std::string_view target,
                            LogLevel level, std::string_view message);

struct LogSettings {
  std::string folder;                   // created with its parents
  std::vector<std::string> file_names;  // each a file in `folder`
  bool to_stdout = true;
  LogLevel least_level = LogLevel::Info;
  std::uint64_t cap = kLogFileCap;
};

class LogSink {
 public:
  // Creates the folder, deletes any file already at or above the cap, opens the
  // files for appending. Returns the failure's description, or nothing.
  std::optional<std::string> open(const LogSettings& settings);
  ~LogSink();

  // Thread-safe. Records below the least level are dropped.
  void write(LogLevel level, std::string_view target, std::string_view message);
  void write_at(std::chrono::system_clock::time_point when, LogLevel level, std::string_view target,
                std::string_view message);

 private:
  struct File {
    std::string path;
    int fd = -1;
  };
  void append(File& file, std::string_view line);

  std::mutex mutex_;
  LogSettings settings_;
  std::vector<File> files_;
};

}  // namespace quillary
