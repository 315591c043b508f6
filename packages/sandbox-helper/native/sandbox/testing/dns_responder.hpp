#pragma once

// A DNS server for the system resolver of a test: UDP port 53 on one loopback address (a
// port a non-root user may bind only in a network namespace of its own). It answers an A
// question for a name inside one of its zones with that zone's address, any other question
// for such a name with no records, and every other name with "no such name"; it keeps the
// names it was asked for.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.hpp"
#include "platform/fd.hpp"

namespace sandbox::testing {

class DnsResponder {
 public:
  // `zones`: a domain and the IPv4 address of every name in it, itself included.
  DnsResponder(const char* address, std::map<std::string, std::string> zones)
      : zones_(std::move(zones)) {
    socket_.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(53);
    ::inet_pton(AF_INET, address, &local.sin_addr);
    if (!socket_ || ::bind(socket_.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
      platform::fatal("the DNS responder cannot listen on " + std::string(address));
    thread_ = std::thread([this] { serve(); });
  }
  DnsResponder(const DnsResponder&) = delete;
  DnsResponder& operator=(const DnsResponder&) = delete;
  ~DnsResponder() {
    stopping_ = true;
    thread_.join();
  }

  // The names asked so far, lower-cased, in order (one per question: A and AAAA apart).
  std::vector<std::string> names_asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  static constexpr uint16_t kTypeA = 1;
  static constexpr uint8_t kNoSuchName = 3;

  void serve() {
    while (!stopping_) {
      pollfd ready{socket_.get(), POLLIN, 0};
      if (::poll(&ready, 1, 50) <= 0) continue;
      unsigned char query[512];
      sockaddr_in peer{};
      socklen_t peer_size = sizeof peer;
      ssize_t size = ::recvfrom(socket_.get(), query, sizeof query, 0,
                                reinterpret_cast<sockaddr*>(&peer), &peer_size);
      if (size <= 0) continue;
      std::string reply = answer(std::string(reinterpret_cast<char*>(query), size));
      if (!reply.empty()) {
        ::sendto(socket_.get(), reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&peer),
                 peer_size);
      }
    }
  }

  // The reply to one query: its header and question, then at most one A record.
  std::string answer(const std::string& query) {
    if (query.size() < 12) return {};
    std::string name;
    size_t at = 12;
    while (at < query.size() && query[at] != 0) {
      size_t length = static_cast<unsigned char>(query[at]);
      if (at + 1 + length > query.size()) return {};
      if (!name.empty()) name += '.';
      for (char c : query.substr(at + 1, length))
        name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      at += 1 + length;
    }
    if (at + 5 > query.size()) return {};
    const size_t question_end = at + 5;
    const uint16_t type = static_cast<uint16_t>(static_cast<unsigned char>(query[at + 1]) << 8 |
                                                static_cast<unsigned char>(query[at + 2]));
    {
      std::lock_guard lock(mutex_);
      asked_.push_back(name);
    }
    std::optional<std::string> address = address_of(name);
    const bool record = address && type == kTypeA;
    std::string reply = query.substr(0, question_end);
    reply[2] = static_cast<char>(0x80 | (query[2] & 0x01));  // a response; recursion as asked
    reply[3] = static_cast<char>(0x80 | (address ? 0 : kNoSuchName));  // recursion available
    reply[4] = 0, reply[5] = 1;                                        // one question
    reply[6] = 0, reply[7] = record ? 1 : 0;                           // answers
    reply.replace(8, 4, std::string(4, '\0'));                         // no other records
    if (record) {
      in_addr bytes{};
      ::inet_pton(AF_INET, address->c_str(), &bytes);
      // The name by a pointer to the question's, type A, class IN, a TTL of 0, 4 bytes.
      reply += std::string("\xC0\x0C\x00\x01\x00\x01\x00\x00\x00\x00\x00\x04", 12);
      reply.append(reinterpret_cast<const char*>(&bytes), 4);
    }
    return reply;
  }

  std::optional<std::string> address_of(const std::string& name) const {
    for (const auto& [zone, address] : zones_) {
      if (name == zone || name.ends_with("." + zone)) return address;
    }
    return std::nullopt;
  }

  std::map<std::string, std::string> zones_;
  platform::Fd socket_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> asked_;
  std::thread thread_;
};

}  // namespace sandbox::testing
