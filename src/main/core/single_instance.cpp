/*
 * Decides at start-up whether this process becomes the running instance or hands its message to
 * one already running. InstanceLock::start takes an exclusive flock on a lock file in a private
 * folder. The holder listens on a Unix socket beside it, while a later process connects, sends a
 * length-prefixed message and waits for two one-byte replies. The primary's window thread uses
 * accept_one, then InstanceConnection::receive on each readable socket, and calls acknowledge once
 * the message is handled.
 */
#include "core/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace quillary {

namespace {

constexpr std::size_t kLengthBytes = 4;
constexpr int kConnectAttempts = 30;  // 100 ms apart: a primary still starting up
constexpr char kReceived = '\x05';    // read, and queued on the window thread
constexpr char kAck = '\x06';         // handled

// The folder must be ours alone: a socket there is only reachable by this user.
bool ensure_private_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  // lstat is used so that a link in the folder's place is refused rather than followed, and the
  // folder must be owned by this user.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return false;
  // An existing folder with group or other bits is narrowed to 0700 rather than refused.
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return false;
  return true;
}

bool fill_address(const std::filesystem::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // The path plus its terminating zero must fit in sun_path.
  if (text.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return true;
}

int listen_at(const std::filesystem::path& path) {
  sockaddr_un addr;
  if (!fill_address(path, addr)) return -1;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  (void)::unlink(path.c_str());  // left by an instance that did not end cleanly
  // With umask 077 the socket is created without group or other access, before the chmod below.
  const mode_t old_mask = ::umask(077);
  const int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::umask(old_mask);
  if (rc != 0 || ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // With MSG_NOSIGNAL, a peer that has closed yields an error instead of SIGPIPE, and short
    // writes loop until all is sent.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Yes means both replies came. NoAnswer means the process connected but the replies were missing
// or wrong, or the message was too big to send. Refused means no connection was made.
enum class Handed { Yes, NoAnswer, Refused };

// Sends the message. The running instance answers at once that it has read it
// (proof that its event loop is alive), then again once it has handled it; that
// second answer has no time limit, since a dialog may hold its window thread.
Handed hand_over(const std::filesystem::path& socket_path, std::string_view message,
                 std::chrono::milliseconds answer_timeout) {
  sockaddr_un addr;
  if (!fill_address(socket_path, addr)) return Handed::Refused;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Handed::Refused;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return Handed::Refused;
  }
  Handed result = Handed::NoAnswer;
  std::string framed(kLengthBytes, '\0');
  for (std::size_t i = 0; i < kLengthBytes; ++i)
    framed[i] = static_cast<char>((message.size() >> (8 * i)) & 0xFF);
  framed += message;
  if (message.size() <= kMaxHandoverBytes && send_all(fd, framed)) {
    (void)::shutdown(fd, SHUT_WR);
    pollfd p{fd, POLLIN, 0};
    int ready;
    // The timeout bounds only the wait for the first reply.
    do ready = ::poll(&p, 1, static_cast<int>(answer_timeout.count()));
    while (ready < 0 && errno == EINTR);
    char reply = 0;
    ssize_t n = 0;
    if (ready == 1) {
      do n = ::recv(fd, &reply, 1, 0);
      while (n < 0 && errno == EINTR);
    }
    if (n == 1 && reply == kReceived) {
      do n = ::recv(fd, &reply, 1, 0);
      while (n < 0 && errno == EINTR);
      if (n == 1 && reply == kAck) result = Handed::Yes;
    }
  }
  ::close(fd);
  return result;
}

// Non-blocking, so a held lock returns false at once instead of waiting.
bool try_lock(int fd) {
  int rc;
  do rc = ::flock(fd, LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  return rc == 0;
}

}  // namespace

InstanceConnection::InstanceConnection(int fd)
    : fd_(fd), deadline_(std::chrono::steady_clock::now() + kHandoverDeadline) {}

InstanceConnection::~InstanceConnection() {
  if (fd_ >= 0) ::close(fd_);
}

InstanceConnection::Progress InstanceConnection::receive() {
  // Once complete, later calls read nothing more.
  if (complete_) return Progress::Complete;
  if (fd_ < 0) return Progress::Broken;
  char buf[4096];
  bool ended = false;  // the sender has finished writing (or gone)
  for (;;) {
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // Zero bytes means the sender shut down its side or went away.
    if (n <= 0) {
      ended = true;
      break;
    }
    received_.append(buf, static_cast<std::size_t>(n));
    // Checked while reading, so an endless sender is cut off before the buffer grows past the
    // largest possible frame.
    if (received_.size() > kLengthBytes + kMaxHandoverBytes) return Progress::Broken;
  }
  // Once the sender has ended, a short frame can never be finished.
  const auto incomplete = [&] { return ended ? Progress::Broken : Progress::More; };
  if (received_.size() < kLengthBytes) return incomplete();
  std::size_t length = 0;
  for (std::size_t i = 0; i < kLengthBytes; ++i)
    length |= std::size_t{static_cast<unsigned char>(received_[i])} << (8 * i);
  // Bytes beyond the announced length mean a second message or trailing data.
  if (length > kMaxHandoverBytes || received_.size() > kLengthBytes + length)
    return Progress::Broken;
  if (received_.size() < kLengthBytes + length) return incomplete();
  message_ = received_.substr(kLengthBytes);
  received_.clear();
  complete_ = true;
  (void)::send(fd_, &kReceived, 1, MSG_NOSIGNAL);
  return Progress::Complete;
}

void InstanceConnection::acknowledge() {
  if (fd_ < 0) return;
  (void)::send(fd_, &kAck, 1, MSG_NOSIGNAL);
  ::close(fd_);
  // Later calls do nothing, and the destructor skips the close.
  fd_ = -1;
}

std::unique_ptr<InstanceLock> InstanceLock::start(const std::filesystem::path& folder,
                                                  std::string_view identifier,
                                                  std::string_view message,
                                                  std::chrono::milliseconds answer_timeout) {
  // Each early return below leaves the role at Standalone.
  std::unique_ptr<InstanceLock> instance(new InstanceLock());
  if (!ensure_private_folder(folder)) return instance;
  const std::string base(identifier);
  const std::filesystem::path lock_path = folder / (base + "-sim");
  instance->socket_path_ = folder / (base + "-sim.sock");

  // O_NOFOLLOW refuses a link at the lock file's name.
  instance->lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (instance->lock_fd_ < 0) return instance;

  // Allows up to 30 connection refusals, 100 ms apart, about three seconds in all, before starting
  // as Standalone.
  for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
    if (try_lock(instance->lock_fd_)) {
      instance->role_ = Role::Primary;
      // The role is Primary even when listening fails, with listen_fd_ left at -1.
      instance->listen_fd_ = listen_at(instance->socket_path_);
      return instance;
    }
    switch (hand_over(instance->socket_path_, message, answer_timeout)) {
      case Handed::Yes:
        instance->role_ = Role::HandedOver;
        return instance;
      case Handed::NoAnswer:
        // The running instance went away mid-way, or dropped the message.
        if (try_lock(instance->lock_fd_)) {
          instance->role_ = Role::Primary;
          instance->listen_fd_ = listen_at(instance->socket_path_);
        }
        return instance;
      case Handed::Refused:
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        break;
    }
  }
  return instance;  // Standalone
}

InstanceLock::~InstanceLock() {
  // Only the listener removes the socket file, and closing lock_fd_ also drops the flock.
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    (void)::unlink(socket_path_.c_str());
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

std::unique_ptr<InstanceConnection> InstanceLock::accept_one() {
  if (listen_fd_ < 0) return nullptr;
  // The window thread never waits on a peer: the connection is read as it arrives.
  const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return nullptr;
  ucred peer{};
  socklen_t len = sizeof peer;
  // SO_PEERCRED gives the connecting process's user, and any other user is dropped.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::geteuid()) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<InstanceConnection>(fd);
}

std::filesystem::path instance_folder(std::string_view identifier) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') {
    struct stat st;
    // The runtime folder is used only when it exists, is a directory and belongs to this user.
    if (::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid())
      return std::filesystem::path(runtime) / std::string(identifier);
  }
  const char* tmp = std::getenv("TMPDIR");
  const std::filesystem::path base = (tmp && tmp[0] == '/') ? tmp : "/tmp";
  // For identifier "q" and user id 1000 with no TMPDIR, this is "/tmp/q-1000".
  return base / (std::string(identifier) + "-" + std::to_string(::geteuid()));
}

}  // namespace quillary
