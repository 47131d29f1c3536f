// The host's one state record: the start-up PDF waiting for the page, and the
// set of paths the user permitted (chosen in a dialog or named on a command line).
#pragma once

#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/path_rules.h"

namespace quillary {

// Files larger than this are never offered to the page.
inline constexpr std::uint64_t kMaxOpenBytes = 524288000;  // 500 MiB

// A file to open, as the page learns of it.
struct OpenedFile {
  std::string path;  // as the host holds it (not made absolute), as UTF-8
  std::string name;  // final component
  std::uint64_t size = 0;

  bool operator==(const OpenedFile&) const = default;
};

// {"path":…,"name":…,"size":…}: compact, keys in this order.
std::string to_json(const OpenedFile& file);
// The same for an optional record: "null" when there is none.
std::string to_json(const std::optional<OpenedFile>& file);

// Text form of a path: bytes that are not UTF-8 become U+FFFD.
std::string path_to_text(std::string_view path);

// Builds the record for a path: none when its metadata cannot be read (links
// followed), it is larger than kMaxOpenBytes, or it has no final component.
std::optional<OpenedFile> file_info(const std::string& path, PathRules rules = kNativePathRules);

// A mutex that remembers an exception escaping while it was held; taking it
// afterwards ends the program, since the data it guards may be half-changed.
class GuardedMutex {
 public:
  class Lock {
   public:
    explicit Lock(GuardedMutex& m);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    GuardedMutex& m_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  explicit GuardedMutex(const char* what) : what_(what) {}

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  const char* what_;
};

class AppState {
 public:
  explicit AppState(std::optional<std::string> pending_open, PathRules rules = kNativePathRules);

  // Permits a path for reading and writing; an equal entry already there leaves the
  // set unchanged.
  void allow(std::string_view path);
  // Permits a path for reading only (a file dropped on the window): writing to it
  // still needs the save dialog.
  void allow_reading(std::string_view path);
  // A path holding a NUL byte is never permitted: the file system would see a shorter one.
  bool is_allowed(std::string_view path);  // for writing (and reading)
  bool is_readable(std::string_view path);
  // Hands out the start-up PDF once.
  std::optional<std::string> take_pending();

  std::size_t allowed_count();

 private:
  GuardedMutex pending_mutex_{"pending_open"};
  std::optional<std::string> pending_open_;
  GuardedMutex allowed_mutex_{"allowed_paths"};
  PathRules rules_;
  std::unordered_set<std::string, PathHash, PathEqual> allowed_paths_;
  std::unordered_set<std::string, PathHash, PathEqual> read_only_paths_;  // under allowed_mutex_
};

}  // namespace quillary
