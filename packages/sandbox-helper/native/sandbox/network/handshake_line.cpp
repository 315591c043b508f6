#include "packages/sandbox-helper/native/sandbox/network/handshake_line.hpp"

#include <fmt/format.h>

#include "platform/standard_streams.hpp"

namespace sandbox {

platform::Status write_proxy_handshake_line(uint16_t http_port, uint16_t socks_port) {
  // One unbuffered write: nothing is left to flush.
  return platform::write_stdout(fmt::format("OK {} {}\n", http_port, socks_port));
}

}  // namespace sandbox
