#pragma once
// A raw client socket to the service on 127.0.0.1, for sending bytes exactly as written.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>

namespace talent_service::testing {

// A connection to 127.0.0.1:`port`, or -1. A small `receive_buffer` (bytes) makes a slow
// reader: the service's answers wait in its own send queue.
inline int connect_loopback(int port, int receive_buffer = 0) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (receive_buffer > 0)
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

struct Socket {
  int fd = -1;
  bool reset = false;  // the last read ended with a reset, not an orderly close
  explicit Socket(int port, int receive_buffer = 0) : fd(connect_loopback(port, receive_buffer)) {}
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
  Socket(const Socket&) = delete;
  bool send(const std::string& s) const {
    return ::send(fd, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
  }
  // Reads until the peer closes or `limit` passes; `closed` tells which. At most `chunk` bytes
  // a read, with `pause` between reads.
  std::string read_all(std::chrono::milliseconds limit, bool& closed, size_t chunk = 4096,
                       std::chrono::milliseconds pause = {}) {
    using Clock = std::chrono::steady_clock;
    std::string out;
    closed = reset = false;
    auto until = Clock::now() + limit;
    while (Clock::now() < until) {
      auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - Clock::now());
      timeval tv{static_cast<time_t>(left.count() / 1'000'000),
                 static_cast<suseconds_t>(left.count() % 1'000'000)};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      char buf[4096];
      ssize_t n = ::recv(fd, buf, std::min(chunk, sizeof buf), 0);
      if (n > 0) {
        out.append(buf, static_cast<size_t>(n));
        if (pause.count() > 0) ::usleep(static_cast<useconds_t>(pause.count() * 1000));
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        closed = true;
        reset = n < 0 && errno == ECONNRESET;
        break;
      }
    }
    return out;
  }
};

}  // namespace talent_service::testing
