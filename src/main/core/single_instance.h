// Keeping one running instance per user: a lock file and a local socket in a
// private folder. The first process holds the lock and listens; a later one
// sends its hand-over message, waits until it has been handled, and ends.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace quillary {

// One hand-over received by the running instance. Acknowledge once it has been
// handled: the sender waits for that before it exits.
class InstanceConnection {
 public:
  InstanceConnection(int fd, std::string message);
  InstanceConnection(const InstanceConnection&) = delete;
  InstanceConnection& operator=(const InstanceConnection&) = delete;
  ~InstanceConnection();

  const std::string& message() const { return message_; }
  void acknowledge();

 private:
  int fd_;
  std::string message_;
};

class InstanceLock {
 public:
  enum class Role {
    Primary,     // this process is the running instance
    HandedOver,  // the running instance has taken the message: exit 0 now
    Standalone,  // no instance answered and none can be kept: start as an ordinary one
  };

  // Creates `folder` (0700) when missing. Never creates a window or any other file.
  // A running instance that does not take the message within `answer_timeout`
  // counts as gone.
  static std::unique_ptr<InstanceLock> start(
      const std::filesystem::path& folder, std::string_view identifier, std::string_view message,
      std::chrono::milliseconds answer_timeout = std::chrono::milliseconds(5000));
  ~InstanceLock();

  Role role() const { return role_; }
  // The listening socket of the primary (non-blocking), or -1.
  int listen_fd() const { return listen_fd_; }

  // One waiting hand-over, or null when there is none or the peer is not this
  // user or sent nothing well-formed.
  std::unique_ptr<InstanceConnection> accept_one();

 private:
  InstanceLock() = default;

  Role role_ = Role::Standalone;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::filesystem::path socket_path_;
};

// $XDG_RUNTIME_DIR/<identifier>, or a private folder in the temporary folder
// named by the identifier and the user id when there is no runtime folder.
std::filesystem::path instance_folder(std::string_view identifier);

}  // namespace quillary
