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
#include <initializer_list>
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

// A TCP socket bound to host:port (port 0: any free one), or an invalid one when the port
// is taken. It may bind beside connections of an earlier listener that are still ending.
inline platform::Fd bound_socket(const char* host, uint16_t port) {
  platform::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address = loopback_address(port);
  ::inet_pton(AF_INET, host, &address.sin_addr);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return platform::Fd();
  }
  return fd;
}

inline uint16_t bound_port(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// Sockets bound at one port on each of `hosts` (loopback addresses). The port the first
// gets may be taken on another address, by a listener or a connection still ending, so on
// a clash all are let go and the first picks again. A socket that never listens refuses
// connections and keeps its port from anyone else.
inline std::vector<platform::Fd> bound_at_one_port(std::initializer_list<const char*> hosts) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::vector<platform::Fd> bound;
    uint16_t port = 0;
    for (const char* host : hosts) {
      platform::Fd fd = bound_socket(host, port);
      if (!fd) break;
      if (port == 0) port = bound_port(fd.get());
      bound.push_back(std::move(fd));
    }
    if (bound.size() == hosts.size()) return bound;
  }
  platform::fatal("no port is free on every test address");
}

// A listener on 127.0.0.1 (or another loopback address and a given port) whose accepted
// connections each run `script` on a thread.
class ScriptedServer {
 public:
  using Script = std::function<void(platform::Fd&)>;

  explicit ScriptedServer(Script script, const char* host = "127.0.0.1", uint16_t port = 0)
      : ScriptedServer(std::move(script), bound_socket(host, port)) {}

  // Listens on a socket bound already (see bound_at_one_port).
  ScriptedServer(Script script, platform::Fd bound)
      : script_(std::move(script)), listener_(std::move(bound)) {
    if (!listener_ || ::listen(listener_.get(), 512) != 0) {
      platform::fatal("test server cannot listen");
    }
    port_ = bound_port(listener_.get());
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

// A port on 127.0.0.1 where nothing listens: bound and never listening, so connections
// to it are refused and no other test's listener can take it while this lives.
class ClosedPort {
 public:
  ClosedPort() : bound_(bound_socket("127.0.0.1", 0)) {
    if (!bound_) platform::fatal("no port is free on 127.0.0.1");
  }
  uint16_t port() const { return bound_port(bound_.get()); }

 private:
  platform::Fd bound_;
};

// A minimal HTTP origin: answers one request with 200 and `body`, then closes.
inline ScriptedServer::Script http_origin(std::string body) {
  return [body](platform::Fd& fd) {
    receive_until(fd.get(), "\r\n\r\n");
    send_text(fd.get(), "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\n\r\n" + body);
  };
}

}  // namespace sandbox::testing
