/*
 * Holds the pending start-up path and the two permitted-path sets, each behind a GuardedMutex. A
 * Lock notes how many exceptions are in flight when it is taken. If more are in flight when it is
 * released, it marks its mutex poisoned, and any later Lock on that mutex stops the program.
 * file_info builds the record the page receives for a path.
 */
#include "core/app_state.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/fatal.h"
#include "core/text.h"

namespace quillary {

std::string path_to_text(std::string_view path) { return utf8_lossy(path); }

std::string to_json(const OpenedFile& file) {
  nlohmann::ordered_json j;
  j["path"] = file.path;
  j["name"] = file.name;
  j["size"] = file.size;
  return j.dump();
}

std::string to_json(const std::optional<OpenedFile>& file) {
  return file ? to_json(*file) : std::string("null");
}

std::optional<OpenedFile> file_info(const std::string& path, PathRules rules) {
  struct stat st {};
  // stat follows links, so the size is that of the target.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > kMaxOpenBytes) return std::nullopt;
  std::string_view name = final_component(path, rules);
  if (name.empty()) return std::nullopt;
  return OpenedFile{path_to_text(path), path_to_text(name), size};
}

// The mutex is taken before the poisoned check, so fatal_stop runs while it is held.
GuardedMutex::Lock::Lock(GuardedMutex& m)
    : m_(m), lock_(m.mutex_), exceptions_(std::uncaught_exceptions()) {
  if (m_.poisoned_) {
    fatal_stop(std::string("a lock was left broken by an earlier failure: ") + m_.what_);
  }
}

GuardedMutex::Lock::~Lock() {
  // Runs before lock_ is destroyed, so poisoned_ is set while the mutex is still held.
  if (std::uncaught_exceptions() > exceptions_) m_.poisoned_ = true;
}

// Both sets hash and compare with the same rules, so which paths count as equal depends on
// PathRules.
AppState::AppState(std::optional<std::string> pending_open, PathRules rules)
    : pending_open_(std::move(pending_open)),
      rules_(rules),
      allowed_paths_(0, PathHash{rules}, PathEqual{rules}),
      read_only_paths_(0, PathHash{rules}, PathEqual{rules}) {}

void AppState::allow(std::string_view path) {
  GuardedMutex::Lock lock(allowed_mutex_);
  allowed_paths_.emplace(path);
}

void AppState::allow_reading(std::string_view path) {
  GuardedMutex::Lock lock(allowed_mutex_);
  read_only_paths_.emplace(path);
}

bool AppState::is_allowed(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return false;
  GuardedMutex::Lock lock(allowed_mutex_);
  // Only the read-write set counts here; a read-only entry does not pass.
  return allowed_paths_.contains(std::string(path));
}

bool AppState::is_readable(std::string_view path) {
  // The NUL check comes before the lock is taken.
  if (path.find('\0') != std::string_view::npos) return false;
  const std::string key(path);
  GuardedMutex::Lock lock(allowed_mutex_);
  return allowed_paths_.contains(key) || read_only_paths_.contains(key);
}

std::optional<std::string> AppState::take_pending() {
  GuardedMutex::Lock lock(pending_mutex_);
  std::optional<std::string> out = std::move(pending_open_);
  // A moved-from optional still holds a value, so reset is needed; a second call returns nullopt.
  pending_open_.reset();
  return out;
}

std::size_t AppState::allowed_count() {
  GuardedMutex::Lock lock(allowed_mutex_);
  // Counts only the read-write set.
  return allowed_paths_.size();
}

}  // namespace quillary
