// Keeping one running instance per user: a lock file and a local socket in a
// private folder. The first process holds the lock and listens; a later one
// sends its hand-over message, waits until it has been handled, and ends.
//
// On the socket a message is its length (4 bytes, little-endian) and then its bytes;
// the running instance reads it without ever blocking, within one deadline.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace quillary {

// A whole message must arrive within this time of its connection being taken.
inline constexpr std::chrono::milliseconds kHandoverDeadline{2000};
inline constexpr std::size_t kMaxHandoverBytes = 1 << 20;

// One hand-over as the running instance receives it. Feed it with receive() whenever
// its socket is readable; acknowledge once the message has been handled: the sender
// waits for that before it exits.
class InstanceConnection {
 public:
  enum class Progress {
    More,      // the message is not all there yet
    Complete,  // message() holds it; the sender has been told it arrived
    Broken,    // the peer went away, sent too much or more than one message: drop it
  };

  // `fd` is a connected, non-blocking socket; the deadline runs from now.
  explicit InstanceConnection(int fd);
  InstanceConnection(const InstanceConnection&) = delete;
  InstanceConnection& operator=(const InstanceConnection&) = delete;
  ~InstanceConnection();

  int fd() const { return fd_; }
  std::chrono::steady_clock::time_point deadline() const { return deadline_; }
  // Reads what has arrived, without waiting.
  Progress receive();
  const std::string& message() const { return message_; }
  void acknowledge();

 private:
  int fd_;
  std::chrono::steady_clock::time_point deadline_;
  std::string received_;  // the length, then the message
  std::string message_;
  bool complete_ = false;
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

  // One waiting connection, without blocking; null when there is none or the peer
  // is not this user.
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
