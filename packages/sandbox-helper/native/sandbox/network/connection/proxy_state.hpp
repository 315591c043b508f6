#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "packages/sandbox-helper/native/sandbox/logging/decision_log.hpp"
#include "packages/sandbox-helper/native/sandbox/network/connection/handshake_deadline.hpp"
#include "packages/sandbox-helper/native/sandbox/network/connection/resolve.hpp"
#include "packages/sandbox-helper/native/sandbox/network/policy/matcher.hpp"

namespace sandbox {

// What the whole proxy shares, read-only once serving starts.
struct ProxyShared {
  PolicyMatcher matcher;
  DecisionLog log;
  // Host look-ups run on its threads, off the connection threads.
  DestinationResolver resolver;
  // How long a new connection may take over its hand-shake: the first HTTP request head
  // (or the HTTP/2 preface), or the SOCKS greeting and request.
  std::chrono::steady_clock::duration handshake_limit = kHandshakeTimeLimit;
};

// What every connection holds: its own copy of the session id and a reference to the
// shared parts. Copying it costs one string copy and a reference-count increment.
struct ProxyState {
  std::string session_id;
  std::shared_ptr<const ProxyShared> shared;
  // The HTTP listener's port: a plain request for it is refused, since forwarding it would
  // loop back into the proxy. 0 on the SOCKS side.
  uint16_t http_port = 0;
};

}  // namespace sandbox
