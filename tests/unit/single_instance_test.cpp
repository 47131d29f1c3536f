#include "core/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <thread>

#include "core/second_launch.h"
#include "test_support.h"

namespace quillary {
namespace {

using testing::TempDir;
constexpr const char* kId = "com.example.test";

// Waits for a hand-over on the primary's socket and reads it as it arrives, as the
// event loop would; null when none comes or the connection breaks.
std::unique_ptr<InstanceConnection> wait_for_handover(InstanceLock& primary) {
  std::unique_ptr<InstanceConnection> connection;
  pollfd p{primary.listen_fd(), POLLIN, 0};
  if (::poll(&p, 1, 5000) == 1) connection = primary.accept_one();
  while (connection) {
    switch (connection->receive()) {
      case InstanceConnection::Progress::Complete:
        return connection;
      case InstanceConnection::Progress::Broken:
        return nullptr;
      case InstanceConnection::Progress::More: {
        pollfd p{connection->fd(), POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1) return nullptr;
      }
    }
  }
  return nullptr;
}

// A peer of the running instance that speaks the socket by hand.
int connect_to(const std::filesystem::path& socket) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, socket.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st;
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(InstanceLock, ASecondStartHandsItsMessageOverAndWaitsForIt) {
  TempDir dir;
  const std::filesystem::path folder = dir.file("rt");
  auto primary = InstanceLock::start(folder, kId, "unused");
  ASSERT_EQ(primary->role(), InstanceLock::Role::Primary);
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(folder / "com.example.test-sim.sock"), 0600u);
  EXPECT_TRUE(std::filesystem::exists(folder / "com.example.test-sim"));

  const std::string message("/cwd|prog|a.pdf\0", 16);
  auto second =
      std::async(std::launch::async, [&] { return InstanceLock::start(folder, kId, message); });
  auto connection = wait_for_handover(*primary);
  ASSERT_TRUE(connection);
  EXPECT_EQ(connection->message(), message);
  // Until the running instance has handled it, the second start waits.
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  connection->acknowledge();
  EXPECT_EQ(second.get()->role(), InstanceLock::Role::HandedOver);
}

TEST(InstanceLock, AfterTheRunningOneEndsTheNextStartIsPrimary) {
  TempDir dir;
  const std::filesystem::path folder = dir.file("rt");
  InstanceLock::start(folder, kId, "").reset();
  // A socket file left behind by a crash does not stand in the way either.
  auto first = InstanceLock::start(folder, kId, "");
  ASSERT_EQ(first->role(), InstanceLock::Role::Primary);
  // One that never reads its socket (hung) is given up after the answer time.
  auto again =
      InstanceLock::start(folder, kId, std::string("x\0", 2), std::chrono::milliseconds(200));
  EXPECT_EQ(again->role(), InstanceLock::Role::Standalone);
}

TEST(InstanceLock, NoAnswerMeansAnOrdinaryStart) {
  TempDir dir;
  const std::filesystem::path folder = dir.file("rt");
  auto primary = InstanceLock::start(folder, kId, "");
  auto second = std::async(std::launch::async,
                           [&] { return InstanceLock::start(folder, kId, std::string("m\0", 2)); });
  auto connection = wait_for_handover(*primary);
  ASSERT_TRUE(connection);
  connection.reset();  // dropped without an answer
  EXPECT_EQ(second.get()->role(), InstanceLock::Role::Standalone);
}

TEST(InstanceLock, APeerThatStallsOrMisframesNeverHoldsTheRunningOne) {
  TempDir dir;
  const std::filesystem::path folder = dir.file("rt");
  auto primary = InstanceLock::start(folder, kId, "");
  ASSERT_EQ(primary->role(), InstanceLock::Role::Primary);
  const auto socket = folder / "com.example.test-sim.sock";

  // Half a message, then silence: taking it and reading what is there return at once.
  const int stalled = connect_to(socket);
  ASSERT_GE(stalled, 0);
  ASSERT_EQ(::send(stalled, "\x10\x00\x00\x00/w\0pro", 10, MSG_NOSIGNAL), 10);
  pollfd p{primary->listen_fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  auto half = primary->accept_one();
  ASSERT_TRUE(half);
  EXPECT_TRUE(::fcntl(half->fd(), F_GETFL) & O_NONBLOCK);
  pollfd q{half->fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&q, 1, 5000), 1);
  EXPECT_EQ(half->receive(), InstanceConnection::Progress::More);
  EXPECT_EQ(half->receive(), InstanceConnection::Progress::More);  // nothing new: no wait
  // One deadline for the whole message, counted from when it was taken.
  EXPECT_LE(half->deadline(), std::chrono::steady_clock::now() + kHandoverDeadline);

  // Meanwhile a real second start is handed over in full.
  const std::string message = encode_handover("/w", {"prog", "a|b.pdf"});
  auto second =
      std::async(std::launch::async, [&] { return InstanceLock::start(folder, kId, message); });
  auto whole = wait_for_handover(*primary);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->message(), message);
  whole->acknowledge();
  EXPECT_EQ(second.get()->role(), InstanceLock::Role::HandedOver);

  // The stalled peer goes away: its connection is broken, not waited for.
  ::close(stalled);
  ASSERT_EQ(::poll(&q, 1, 5000), 1);
  EXPECT_EQ(half->receive(), InstanceConnection::Progress::Broken);

  // More than the announced length, or a length past the cap, is refused too.
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"longer than announced", std::string("\x02\x00\x00\x00"
                                            "abc",
                                            7)},
      {"too long", std::string("\xff\xff\xff\x7f", 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int peer = connect_to(socket);
    ASSERT_EQ(::send(peer, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(c.bytes.size()));
    EXPECT_EQ(wait_for_handover(*primary), nullptr);
    ::close(peer);
  }
}

TEST(InstanceLock, RefusesAFolderThatIsNotPrivateAndPeersOfOtherUsers) {
  TempDir dir;
  // A folder that another user owns cannot be made private: no single instance.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand files to another user";
  const std::filesystem::path foreign = dir.file("foreign");
  std::filesystem::create_directory(foreign);
  ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  EXPECT_EQ(InstanceLock::start(foreign, kId, "")->role(), InstanceLock::Role::Standalone);

  const std::filesystem::path folder = dir.file("rt");
  auto primary = InstanceLock::start(folder, kId, "");
  ASSERT_EQ(primary->role(), InstanceLock::Role::Primary);
  ::chmod(dir.path().c_str(), 0755);
  ::chmod(folder.c_str(), 0755);
  ::chmod((folder / "com.example.test-sim.sock").c_str(), 0666);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setuid(65534) != 0) ::_exit(2);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, (folder / "com.example.test-sim.sock").c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(3);
    (void)::send(fd, "/|prog|x.pdf", 13, MSG_NOSIGNAL);  // may already be refused
    char c;
    ::_exit(::recv(fd, &c, 1, 0) <= 0 ? 0 : 4);  // closed without an answer
  }
  EXPECT_EQ(wait_for_handover(*primary), nullptr);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(InstanceLock, FolderPrefersTheRuntimeFolder) {
  TempDir dir;
  ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  EXPECT_EQ(instance_folder(kId), dir.path() / kId);
  ::unsetenv("XDG_RUNTIME_DIR");
  ::setenv("TMPDIR", "/var/tmp", 1);
  EXPECT_EQ(instance_folder(kId).string(),
            "/var/tmp/com.example.test-" + std::to_string(::geteuid()));
  ::unsetenv("TMPDIR");
}

}  // namespace
}  // namespace quillary
