#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "packages/sandbox-helper/native/sandbox/network/connection/destination_check.hpp"
#include "packages/sandbox-helper/native/sandbox/network/connection/proxy_state.hpp"
#include "packages/sandbox-helper/native/sandbox/network/http/beast.hpp"
#include "packages/sandbox-helper/native/sandbox/network/policy/request_target.hpp"

namespace sandbox {

// One of the proxy's own plain-text answers.
struct TextAnswer {
  http::status status;
  std::string text;
};

// The CONNECT road up to the target connection, the same over HTTP/1.1 and HTTP/2: the
// authority parsed (443 by default), the destination decided and recorded, and the
// connection to the addresses the decision saw. A refusal or a failure comes back as the
// answer to send (400, 403, or 502 with its standard-error line).
asio::awaitable<std::variant<TextAnswer, tcp::socket>> open_connect_target(
    std::string_view authority, const ProxyState& state, asio::any_io_executor executor);

// An allowed plain request: where it goes and the addresses its decision saw.
struct PlainDestination {
  RequestTarget target;
  CheckedDestination checked;
};

// The decision for a plain (non-CONNECT) request, the same over HTTP/1.1 and HTTP/2: the
// target read from the request target and host field (see request_url), a scheme other
// than "http" refused and recorded, the destination decided and recorded. A refusal comes
// back as the answer to send (400 or 403).
asio::awaitable<std::variant<TextAnswer, PlainDestination>> decide_plain_request(
    std::string_view target, std::optional<std::string_view> host_field, const ProxyState& state);

// The standard-error line of a tunnel that failed.
void report_tunnel_error(const std::string& session_id, const platform::Error& error);

}  // namespace sandbox
