// The second launch's hand-over: the socket's length framing, read in whatever
// pieces arrive, and the message's fields, which always survive a round trip.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/second_launch.h"
#include "core/single_instance.h"

using namespace quillary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  if (auto handover = parse_handover(in)) {
    if (encode_handover(handover->working_directory, handover->args) != in) __builtin_trap();
  }
  const auto encoded = encode_handover(in, {std::string(in), "a|b.pdf", ""});
  const auto back = parse_handover(encoded);
  if (in.find('\0') == std::string_view::npos &&
      (!back || back->working_directory != in || back->args.size() != 3))
    __builtin_trap();

  // The same bytes as a peer sends them, in pieces of the first byte's size.
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  InstanceConnection connection(fds[1]);
  const std::size_t step = size ? (data[0] % 64) + 1 : 1;
  auto progress = InstanceConnection::Progress::More;
  for (std::size_t at = 0; at < size && progress == InstanceConnection::Progress::More;
       at += step) {
    const std::size_t n = std::min(step, size - at);
    if (::send(fds[0], data + at, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) break;
    progress = connection.receive();
  }
  ::shutdown(fds[0], SHUT_WR);
  if (progress == InstanceConnection::Progress::More) progress = connection.receive();
  if (progress == InstanceConnection::Progress::More) __builtin_trap();  // the peer has ended
  if (progress == InstanceConnection::Progress::Complete &&
      connection.message().size() > kMaxHandoverBytes)
    __builtin_trap();
  ::close(fds[0]);
  return 0;
}
