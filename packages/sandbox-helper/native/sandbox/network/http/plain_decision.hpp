#pragma once

#include <optional>
#include <string_view>
#include <variant>

#include "packages/sandbox-helper/native/sandbox/network/connection/destination_check.hpp"
#include "packages/sandbox-helper/native/sandbox/network/connection/proxy_state.hpp"
#include "packages/sandbox-helper/native/sandbox/network/http/text_answer.hpp"
#include "packages/sandbox-helper/native/sandbox/network/policy/request_target.hpp"

namespace sandbox {

// An allowed plain request: where it goes and the addresses its decision saw.
struct PlainDestination {
  RequestTarget target;
  // The host the origin is told in Host: the target's host as written when it is ASCII;
  // beyond ASCII, the name the rules matched, looked up and recorded (its IDNA A-labels),
  // so that an origin that picks its site by Host serves the name the policy decided on.
  std::string origin_host;
  CheckedDestination checked;
};

// The decision for a plain (non-CONNECT) request, the same over HTTP/1.1 and HTTP/2: the
// target read from the request target and host field (see request_url), a scheme other
// than "http" refused and recorded, the destination decided and recorded. A refusal comes
// back as the answer to send (400 or 403).
asio::awaitable<std::variant<TextAnswer, PlainDestination>> decide_plain_request(
    std::string_view target, std::optional<std::string_view> host_field, const ProxyState& state);

}  // namespace sandbox
