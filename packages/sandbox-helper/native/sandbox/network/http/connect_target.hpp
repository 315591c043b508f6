#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "packages/sandbox-helper/native/sandbox/network/connection/proxy_state.hpp"
#include "packages/sandbox-helper/native/sandbox/network/http/text_answer.hpp"

namespace sandbox {

// The CONNECT road up to the target connection, the same over HTTP/1.1 and HTTP/2: the
// authority parsed (443 by default), the destination decided and recorded, and the
// connection to the addresses the decision saw. A refusal or a failure comes back as the
// answer to send (400, 403, or 502 with its standard-error line).
asio::awaitable<std::variant<TextAnswer, tcp::socket>> open_connect_target(
    std::string_view authority, const ProxyState& state, asio::any_io_executor executor);

// The standard-error line of a tunnel that failed.
void report_tunnel_error(const std::string& session_id, const platform::Error& error);

}  // namespace sandbox
