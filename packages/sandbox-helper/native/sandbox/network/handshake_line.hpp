#pragma once

#include <cstdint>

#include "platform/error.hpp"

namespace sandbox {

// The proxy's one machine-read output, the first line on standard output:
//   "OK {http port} {socks port}\n"   e.g. "OK 50123 50122\n"
// written once both listeners are bound, then flushed. (A failure is written by the
// program's entry instead: "ERR " and the error's sanitised text.)
platform::Status write_proxy_handshake_line(uint16_t http_port, uint16_t socks_port);

}  // namespace sandbox
