// The embedded page set over HTTP/1.1 on 127.0.0.1 only, through the host's own
// serving code, so browser tests see the page under its real policy.
//
//   page-server --port N      (0: any free port)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "core/app_config.h"
#include "core/asset_server.h"
#include "core/text.h"

namespace {

// The limit is checked before each read, so a head that completes in the read that crosses it can
// be up to one 16 KiB chunk longer.
constexpr std::size_t kMaxHead = 64 * 1024;

// Any status not listed, whatever its number, is sent with the phrase for 500.
const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 431:
      return "Request Header Fields Too Large";
    default:
      return "Internal Server Error";
  }
}

// Loops because send may take only part of the data; MSG_NOSIGNAL keeps a closed peer from raising
// SIGPIPE, and a failed or zero-length send returns false.
bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Strips spaces and tabs at both ends, and carriage returns at the end only.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

struct Request {
  std::string method, target, version, origin;
  std::size_t content_length = 0;
  bool chunked = false;  // a chunked request body: not supported
  bool close = false;
};

// The request line is split at its first and last space, so "GET /a b HTTP/1.1" keeps the target
// "/a b" whole.
bool parse_head(std::string_view head, Request& req) {
  std::size_t eol = head.find("\r\n");
  std::string_view line = head.substr(0, eol);
  std::size_t a = line.find(' '), b = line.rfind(' ');
  if (a == std::string_view::npos || a == b) return false;
  req.method = line.substr(0, a);
  req.target = line.substr(a + 1, b - a - 1);
  req.version = line.substr(b + 1);
  if (req.version != "HTTP/1.1" && req.version != "HTTP/1.0") return false;
  // HTTP/1.0 closes by default; a Connection header below can still change that either way.
  req.close = req.version == "HTTP/1.0";
  std::size_t pos = eol == std::string_view::npos ? head.size() : eol + 2;
  while (pos < head.size()) {
    std::size_t end = head.find("\r\n", pos);
    if (end == std::string_view::npos) end = head.size();
    std::string_view h = head.substr(pos, end - pos);
    pos = end + 2;
    std::size_t colon = h.find(':');
    // Lines without a colon are skipped; names compare in lower case, a Content-Length that is not
    // a number reads as 0, and any Transfer-Encoding value marks the body as chunked.
    if (colon == std::string_view::npos) continue;
    std::string name = quillary::ascii_lower(trim(h.substr(0, colon)));
    std::string_view value = trim(h.substr(colon + 1));
    if (name == "origin")
      req.origin = value;
    else if (name == "content-length")
      req.content_length = std::strtoull(std::string(value).c_str(), nullptr, 10);
    else if (name == "transfer-encoding")
      req.chunked = true;
    else if (name == "connection") {
      std::string v = quillary::ascii_lower(value);
      if (v == "close")
        req.close = true;
      else if (v == "keep-alive")
        req.close = false;
    }
  }
  return true;
}

// The body is the reason phrase; the answer always says Connection: close, and every caller stops
// serving the connection after it.
void respond_plain(int fd, int status, std::string_view extra = {}) {
  std::string body = std::string(reason(status)) + "\n";
  std::string out =
      "HTTP/1.1 " + std::to_string(status) + " " + reason(status) +
      "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
      std::string(extra) + "Connection: close\r\n\r\n" + body;
  send_all(fd, out);
}

// Reads into `buf` until it holds a whole request head; false when the peer is gone.
bool read_head(int fd, std::string& buf, std::size_t& head_end) {
  char chunk[16384];
  while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
    // The comma expression sends 431 and then returns false, ending the connection.
    if (buf.size() > kMaxHead) return respond_plain(fd, 431), false;
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buf.append(chunk, static_cast<std::size_t>(n));
  }
  return true;
}

// A body is not used; it is skipped so the next request starts in the right place.
bool skip_body(int fd, std::string& buf, std::size_t length) {
  // Body bytes already read along with the head are dropped from `buf` first; only the remainder
  // is read from the socket and discarded.
  std::size_t have = std::min(length, buf.size());
  buf.erase(0, have);
  length -= have;
  char chunk[16384];
  while (length > 0) {
    ssize_t n = recv(fd, chunk, std::min(length, sizeof chunk), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

// Answers the requests of one connection until it ends.
void serve_requests(int fd, const quillary::AppConfig& config, const std::string& origin) {
  std::string buf;
  while (true) {
    std::size_t head_end;
    if (!read_head(fd, buf, head_end)) return;
    Request req;
    bool ok = parse_head(std::string_view(buf).substr(0, head_end), req);
    // Removes the head and its blank line, leaving any body or following request at the front of
    // `buf`.
    buf.erase(0, head_end + 4);
    // A chunked body has no length to skip by, so the connection ends with 400.
    if (!ok || req.chunked) return respond_plain(fd, 400);
    if (!skip_body(fd, buf, req.content_length)) return;
    if (req.method != "GET" && req.method != "HEAD")
      return respond_plain(fd, 405, "Allow: GET, HEAD\r\n");

    // Origin-form ("/x") is the usual target; absolute-form is taken as it stands.
    std::string url = req.target.starts_with("/") ? origin + req.target : req.target;
    // A request without an Origin header is served as though it came from the server's own origin.
    auto res = quillary::serve_asset(config, url, origin, req.origin.empty() ? origin : req.origin);
    std::string out = "HTTP/1.1 " + std::to_string(res.status) + " " + reason(res.status) + "\r\n";
    for (const auto& [name, value] : res.headers) out += name + ": " + value + "\r\n";
    out += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
    // HEAD gets the same Content-Length as GET, with the body left out below.
    out += req.close ? "Connection: close\r\n\r\n" : "\r\n";
    if (req.method == "GET") out += res.body;
    if (!send_all(fd, out) || req.close) return;
  }
}

// Runs on its own detached thread and owns `fd`, closing it once the connection ends.
void serve_connection(int fd, const quillary::AppConfig& config, std::string origin) {
  serve_requests(fd, config, origin);
  close(fd);
}

void usage() {
  std::fputs("usage: page-server --port N   (N=0: any free port)\n", stderr);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  long port = -1;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--port" && i + 1 < argc) {
      char* end = nullptr;
      port = std::strtol(argv[++i], &end, 10);
      // The whole argument must be a number in 0..65535; 0 lets bind choose a free port, which is
      // read back below.
      if (*end != '\0' || port < 0 || port > 65535) usage();
    } else {
      usage();
    }
  }
  if (port < 0) usage();

  // Writes to a peer that has gone then fail with EPIPE instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  // SIGTERM and Ctrl+C end the server at once; nothing is left to flush.
  struct sigaction sa {};
  // A lambda with no captures converts to the plain function pointer sa_handler takes; _exit may
  // be called from a signal handler.
  sa.sa_handler = [](int) { _exit(0); };
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);

  const quillary::AppConfig config = quillary::generate_context();

  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return std::perror("socket"), 1;
  int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Loopback only, so no other machine can connect.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0)
    return std::perror("bind"), 1;
  if (listen(listener, 64) < 0) return std::perror("listen"), 1;
  socklen_t len = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  // The port actually bound, which differs from the argument when that was 0, forms the origin
  // that is printed and used for every request.
  const std::string origin = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  std::printf("listening on %s\n", origin.c_str());
  std::fflush(stdout);

  while (true) {
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Interrupted or aborted accepts and running out of descriptors do not stop the server; any
      // other error ends it with status 1.
      if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE) continue;
      std::perror("accept");
      return 1;
    }
    // One thread per connection; every thread reads the same `config` by reference and gets its
    // own copy of `origin`.
    std::thread(serve_connection, fd, std::cref(config), origin).detach();
  }
}
