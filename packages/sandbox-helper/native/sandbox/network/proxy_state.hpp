#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "packages/sandbox-helper/native/sandbox/network/asio.hpp"

namespace sandbox {

// What the whole proxy shares, read-only once serving starts.
struct ProxyShared {
  // Blocking work (host look-ups) runs here, off the connection threads.
  asio::thread_pool* blocking = nullptr;
};

// What every connection holds: its own copy of the session id and references to the
// shared parts. Copying it costs one string copy and reference-count increments.
struct ProxyState {
  std::string session_id;
  std::shared_ptr<const ProxyShared> shared;
  // The HTTP listener's port: a plain request for it is refused, since forwarding it would
  // loop back into the proxy. 0 on the SOCKS side.
  uint16_t http_port = 0;
};

}  // namespace sandbox
