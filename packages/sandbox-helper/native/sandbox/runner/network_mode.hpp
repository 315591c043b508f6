#pragma once

#include <cstdint>

namespace sandbox {

// How the runner treats the command's network, decided by main before the run.
enum class NetworkMode : uint8_t {
  Direct = 0,   // no network handling at all
  Deny = 1,     // offline variables, a black-hole proxy address and the deny stubs
  Proxied = 2,  // proxy variables pointing at the proxy process, and the deny stubs
};

// The two loopback ports of a running proxy process. A SOCKS port of 0 means the proxy
// announced none.
struct ProxyPorts {
  uint16_t http_port = 0;
  uint16_t socks_port = 0;
};

}  // namespace sandbox
