#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/error.hpp"

namespace platform {

// One address of a look-up answer, in network byte order (IPv4 in the first four bytes).
struct HostAddress {
  bool v6 = false;
  std::array<uint8_t, 16> bytes{};
};

// The system resolver's addresses for a host, for stream sockets, in the resolver's order
// (duplicates included). The name looked up is `host` alone: the DNS resolver appends no
// search-list or default domain and follows no HOSTALIASES entry; the hosts file and
// `localhost` answer as ever. Blocks; any thread. A failure reads "failed to lookup address
// information: " and the resolver's own text.
Result<std::vector<HostAddress>> lookup_host(const std::string& host, uint16_t port);

}  // namespace platform
