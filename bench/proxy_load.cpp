// Load for the proxy benchmarks (bench/proxy_bench.sh): transfers, idle tunnels and short
// tunnels through an HTTP CONNECT or SOCKS5 proxy on 127.0.0.1, or direct, against a
// server of its own. Prints one line of figures per run.
//
//   proxy_load throughput ROAD PROXY_PORT BYTES   one transfer of BYTES client -> server
//   proxy_load idle ROAD PROXY_PORT COUNT         COUNT tunnels held open until stdin ends
//   proxy_load cps ROAD PROXY_PORT CLIENTS SECONDS  short tunnels, CLIENTS at a time
//   proxy_load relay BUFFER                       a reference relay (below); prints its port
//
// ROAD: direct, connect, socks5 (PROXY_PORT is ignored for direct), or for throughput h2:
// a CONNECT stream of an HTTP/2 connection.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "bench/h2_upload.hpp"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "proxy_load: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

int listen_loopback(uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = loopback(0);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4096) != 0) {
    die("listen");
  }
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

int connect_loopback(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = loopback(port);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) die("connect");
  return fd;
}

void send_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
    if (k <= 0) die("send");
    p += k;
    n -= static_cast<size_t>(k);
  }
}

void receive_exact(int fd, char* p, size_t n) {
  while (n > 0) {
    ssize_t k = ::recv(fd, p, n, 0);
    if (k <= 0) die("receive");
    p += k;
    n -= static_cast<size_t>(k);
  }
}

// A connection to 127.0.0.1:target, through the proxy when the road says so.
int open_road(const std::string& road, uint16_t proxy, uint16_t target) {
  if (road == "direct") return connect_loopback(target);
  int fd = connect_loopback(proxy);
  if (road == "connect") {
    std::string request = "CONNECT 127.0.0.1:" + std::to_string(target) +
                          " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(target) + "\r\n\r\n";
    send_all(fd, request.data(), request.size());
    std::string head;
    char c;
    while (!head.ends_with("\r\n\r\n")) {
      receive_exact(fd, &c, 1);
      head += c;
    }
    if (head.find(" 200") == std::string::npos) die("CONNECT refused: " + head);
    return fd;
  }
  // The greeting's answer first, as clients do: some servers read the greeting with one
  // read and would swallow a request sent along with it.
  const char greeting[] = {5, 1, 0};
  send_all(fd, greeting, sizeof greeting);
  char selection[2];
  receive_exact(fd, selection, sizeof selection);
  const char request[] = {
      5, 1, 0, 1, 127, 0, 0, 1, static_cast<char>(target >> 8), static_cast<char>(target & 0xFF)};
  send_all(fd, request, sizeof request);
  char reply[10];
  receive_exact(fd, reply, sizeof reply);
  if (reply[1] != 0) die("SOCKS5 refused");
  return fd;
}

void raise_descriptor_limit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

int throughput(const std::string& road, uint16_t proxy, size_t bytes) {
  uint16_t port;
  int listener = listen_loopback(port);
  std::thread sink([&] {
    int fd = ::accept(listener, nullptr, nullptr);
    std::vector<char> buffer(1 << 20);
    size_t got = 0;
    while (got < bytes) {
      ssize_t k = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (k <= 0) die("sink");
      got += static_cast<size_t>(k);
    }
    send_all(fd, "k", 1);
    ::close(fd);
  });
  if (road == "h2") {
    double seconds = h2_upload(proxy, port, bytes);
    sink.join();
    std::printf("%s %.3f s %.1f MiB/s\n", road.c_str(), seconds, bytes / seconds / (1 << 20));
    return 0;
  }
  int fd = open_road(road, proxy, port);
  std::vector<char> chunk(1 << 20, 'x');
  auto start = Clock::now();
  for (size_t sent = 0; sent < bytes; sent += chunk.size()) {
    send_all(fd, chunk.data(), std::min(chunk.size(), bytes - sent));
  }
  char ack;
  receive_exact(fd, &ack, 1);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  sink.join();
  ::close(fd);
  std::printf("%s %.3f s %.1f MiB/s\n", road.c_str(), seconds, bytes / seconds / (1 << 20));
  return 0;
}

int idle(const std::string& road, uint16_t proxy, int count) {
  raise_descriptor_limit();
  uint16_t port;
  int listener = listen_loopback(port);
  std::vector<int> held;
  std::thread acceptor([&] {
    for (int i = 0; i < count; ++i) held.push_back(::accept(listener, nullptr, nullptr));
  });
  std::vector<int> clients;
  for (int i = 0; i < count; ++i) clients.push_back(open_road(road, proxy, port));
  acceptor.join();
  std::printf("ready %d\n", count);
  std::fflush(stdout);
  std::string line;
  std::getline(std::cin, line);
  for (int fd : clients) ::close(fd);
  for (int fd : held) ::close(fd);
  return 0;
}

int connections_per_second(const std::string& road, uint16_t proxy, int clients, double seconds) {
  uint16_t port;
  int listener = listen_loopback(port);
  std::atomic<bool> stop{false};
  std::vector<std::thread> servers;
  for (int i = 0; i < 4; ++i) {
    servers.emplace_back([&] {
      for (;;) {
        int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) return;
        char c;
        if (::recv(fd, &c, 1, 0) == 1) ::send(fd, &c, 1, MSG_NOSIGNAL);
        ::close(fd);
      }
    });
  }
  std::atomic<long> done{0};
  auto end = Clock::now() + std::chrono::duration<double>(seconds);
  std::vector<std::thread> workers;
  for (int i = 0; i < clients; ++i) {
    workers.emplace_back([&] {
      while (Clock::now() < end) {
        int fd = open_road(road, proxy, port);
        char c = 'x';
        send_all(fd, &c, 1);
        receive_exact(fd, &c, 1);
        ::close(fd);
        ++done;
      }
    });
  }
  for (auto& w : workers) w.join();
  ::shutdown(listener, SHUT_RDWR);
  for (auto& s : servers) s.join();
  std::printf("%s clients=%d %.0f tunnels/s\n", road.c_str(), clients, done / seconds);
  return 0;
}

// The least a relay can do: SOCKS5 just as open_road speaks it (no checks), then a thread
// per direction doing blocking reads and writes of BUFFER bytes. It shows what any relay
// with that buffer size can move on this machine, beside ours in the same run.
void pump(int from, int to, size_t size) {
  std::vector<char> buffer(size);
  for (;;) {
    ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n <= 0) break;
    if (::send(to, buffer.data(), static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
  }
  ::shutdown(to, SHUT_WR);
}

int relay(size_t size) {
  uint16_t port;
  int listener = listen_loopback(port);
  std::printf("%u\n", port);
  std::fflush(stdout);
  for (;;) {
    int client = ::accept(listener, nullptr, nullptr);
    if (client < 0) die("accept");
    std::thread([client, size] {
      char greeting[3], request[10];
      receive_exact(client, greeting, sizeof greeting);
      send_all(client, "\x05\x00", 2);
      receive_exact(client, request, sizeof request);
      int target = connect_loopback(static_cast<uint16_t>(static_cast<uint8_t>(request[8]) << 8 |
                                                          static_cast<uint8_t>(request[9])));
      send_all(client, "\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);
      std::thread back(pump, target, client, size);
      pump(client, target, size);
      back.join();
      ::close(client);
      ::close(target);
    }).detach();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "relay")
    return relay(std::strtoull(argv[2], nullptr, 10));
  if (argc < 5) {
    std::fprintf(stderr, "usage: see the top of proxy_load.cpp\n");
    return 2;
  }
  std::string mode = argv[1], road = argv[2];
  uint16_t proxy = static_cast<uint16_t>(std::atoi(argv[3]));
  if (mode == "throughput") return throughput(road, proxy, std::strtoull(argv[4], nullptr, 10));
  if (mode == "idle") return idle(road, proxy, std::atoi(argv[4]));
  if (mode == "cps" && argc >= 6) {
    return connections_per_second(road, proxy, std::atoi(argv[4]), std::atof(argv[5]));
  }
  std::fprintf(stderr, "proxy_load: unknown mode %s\n", mode.c_str());
  return 2;
}
