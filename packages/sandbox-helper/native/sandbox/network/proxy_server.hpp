#pragma once

#include <functional>

#include "packages/sandbox-helper/native/sandbox/network/connection/proxy_state.hpp"

namespace sandbox {

// Runs the proxy's servers for the rest of the process: binds the SOCKS listener on
// 127.0.0.1 and starts accepting on it, binds the HTTP listener, writes the hand-shake
// line and calls `on_ready` with both ports, then serves both on the calling thread and
// the runtime's worker threads. Returns only with an error before the hand-shake line,
// made by proxy_io_error.
platform::Status serve_network_proxy(asio::io_context& io, ProxyState state,
                                     const std::function<void(uint16_t, uint16_t)>& on_ready);

}  // namespace sandbox
