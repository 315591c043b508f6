#pragma once

// Plain blocking sockets on 127.0.0.1 for the proxy's tests: clients, and small servers
// that run a script per connection on a thread of their own.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.hpp"
#include "platform/fd.hpp"

namespace sandbox::testing {

// Every read waits at most this long: a guard against a hang, not a timing assumption.
inline constexpr int kHangGuardSeconds = 60;

// Lets the test hold thousands of sockets (the proxy it starts inherits the limit).
inline void raise_descriptor_limit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

// Polls `condition` until it holds; false after a minute.
template <class Condition>
bool eventually(Condition condition) {
  for (int i = 0; i < kHangGuardSeconds * 100; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

inline void guard_reads(int fd) {
  timeval limit{kHangGuardSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

inline sockaddr_in loopback_address(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A connected socket to 127.0.0.1:port (invalid when the connection fails).
inline platform::Fd connect_loopback(uint16_t port) {
  platform::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address = loopback_address(port);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return platform::Fd();
  }
  guard_reads(fd.get());
  return fd;
}

inline void send_text(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// Up to `size` bytes; fewer when the stream ends or fails first.
inline std::string receive_exact(int fd, size_t size) {
  std::string out;
  char buffer[65536];
  while (out.size() < size) {
    ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, size - out.size()), 0);
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

// Everything until the stream ends (or fails, or the hang guard fires).
inline std::string receive_all(int fd) {
  return receive_exact(fd, SIZE_MAX);
}

// Everything up to and including `end`.
inline std::string receive_until(int fd, std::string_view end) {
  std::string out;
  char c;
  while (!out.ends_with(end) && ::recv(fd, &c, 1, 0) == 1) out += c;
  return out;
}

inline void shutdown_write(int fd) {
  ::shutdown(fd, SHUT_WR);
}

// Closes with a reset instead of an orderly end.
inline void reset(platform::Fd& fd) {
  linger option{1, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &option, sizeof option);
  fd.reset();
}

// A listener on 127.0.0.1 (or another loopback address and a given port) whose accepted
// connections each run `script` on a thread.
class ScriptedServer {
 public:
  using Script = std::function<void(platform::Fd&)>;

  explicit ScriptedServer(Script script, const char* host = "127.0.0.1", uint16_t port = 0)
      : script_(std::move(script)) {
    listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = loopback_address(port);
    ::inet_pton(AF_INET, host, &address.sin_addr);
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_.get(), 512) != 0) {
      platform::fatal("test server cannot listen");
    }
    socklen_t length = sizeof address;
    ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;
  ~ScriptedServer() {
    stopping_ = true;
    ::shutdown(listener_.get(), SHUT_RDWR);
    acceptor_.join();
    for (auto& t : connections_) t.join();
  }

  uint16_t port() const { return port_; }

 private:
  void accept_loop() {
    for (;;) {
      int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (stopping_) return;
        continue;
      }
      guard_reads(fd);
      connections_.emplace_back([this, fd] {
        platform::Fd connection(fd);
        script_(connection);
      });
    }
  }

  Script script_;
  platform::Fd listener_;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::vector<std::thread> connections_;
};

// A port on 127.0.0.1 where nothing listens (bound, then released).
inline uint16_t closed_port() {
  platform::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address = loopback_address(0);
  ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// A minimal HTTP origin: answers one request with 200 and `body`, then closes.
inline ScriptedServer::Script http_origin(std::string body) {
  return [body](platform::Fd& fd) {
    receive_until(fd.get(), "\r\n\r\n");
    send_text(fd.get(), "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\n\r\n" + body);
  };
}

}  // namespace sandbox::testing
