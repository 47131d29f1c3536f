/*
 * Formats each record as one UTC-stamped line and, under the mutex, writes it to standard output
 * and to every open log file. open must run first: it stores the settings, creates the folder and
 * opens the files, and write_at reads those settings. Each file is kept under its cap by deleting
 * it and starting again, with no copy kept. Failed writes lose the line silently.
 */
#include "core/log_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace quillary {

std::string_view level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Error:
      return "ERROR";
    case LogLevel::Warn:
      return "WARN";
    case LogLevel::Info:
      return "INFO";
    case LogLevel::Debug:
      return "DEBUG";
    case LogLevel::Trace:
      return "TRACE";
  }
  // This covers values that are none of the named enumerators.
  return "INFO";
}

std::string format_log_line(std::chrono::system_clock::time_point when, std::string_view target,
                            LogLevel level, std::string_view message) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  // gmtime_r fills the caller's tm, so threads do not share a buffer, and the result is in UTC.
  gmtime_r(&t, &tm);
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d][%02d:%02d:%02d]", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string line = stamp;
  line += '[';
  line += target;
  line += "][";
  line += level_name(level);
  line += "] ";
  line += message;
  line += '\n';
  return line;
}

namespace {

std::string os_error(const std::string& what, int err) {
  return what + ": " + std::strerror(err) + " (os error " + std::to_string(err) + ")";
}

int open_append(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // A short write advances the view and loops; EINTR retries the same bytes.
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a log line that cannot be written is dropped
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

std::optional<std::string> LogSink::open(const LogSettings& settings) {
  std::lock_guard lock(mutex_);
  settings_ = settings;
  std::error_code ec;
  std::filesystem::create_directories(settings.folder, ec);
  if (ec) {
    return "cannot create the log folder " + settings.folder + ": " + ec.message() + " (os error " +
           std::to_string(ec.value()) + ")";
  }
  for (const auto& name : settings.file_names) {
    File file{(std::filesystem::path(settings.folder) / name).string(), -1};
    struct stat st {};
    // A file left at or above the cap from an earlier run is deleted, so it starts out empty.
    if (::stat(file.path.c_str(), &st) == 0 &&
        static_cast<std::uint64_t>(st.st_size) >= settings.cap) {
      ::unlink(file.path.c_str());
    }
    file.fd = open_append(file.path);
    if (file.fd < 0) return os_error("cannot open the log file " + file.path, errno);
    files_.push_back(file);
  }
  return std::nullopt;
}

LogSink::~LogSink() {
  for (auto& f : files_) {
    if (f.fd >= 0) ::close(f.fd);
  }
}

void LogSink::append(File& file, std::string_view line) {
  struct stat st {};
  if (file.fd >= 0 && ::fstat(file.fd, &st) == 0) {
    auto size = static_cast<std::uint64_t>(st.st_size);
    // An empty file is never rotated, so a line longer than the cap still lands.
    if (size > 0 && size + line.size() > settings_.cap) {
      ::close(file.fd);
      ::unlink(file.path.c_str());
      file.fd = open_append(file.path);
    }
  }
  // A file whose earlier open failed is tried again on every line.
  if (file.fd < 0) file.fd = open_append(file.path);
  if (file.fd >= 0) write_all(file.fd, line);
}

void LogSink::write(LogLevel level, std::string_view target, std::string_view message) {
  write_at(std::chrono::system_clock::now(), level, target, message);
}

void LogSink::write_at(std::chrono::system_clock::time_point when, LogLevel level,
                       std::string_view target, std::string_view message) {
  // The enum order runs Trace < Debug < Info < Warn < Error, so the default Info level drops Trace
  // and Debug.
  if (level < settings_.least_level) return;
  // The line is formatted before taking the lock, which keeps formatting out of the locked
  // section.
  std::string line = format_log_line(when, target, level, message);
  std::lock_guard lock(mutex_);
  if (settings_.to_stdout) write_all(STDOUT_FILENO, line);
  for (auto& file : files_) append(file, line);
}

}  // namespace quillary
