#pragma once

#include "packages/sandbox-helper/native/sandbox/network/connection/proxy_state.hpp"
#include "packages/sandbox-helper/native/sandbox/network/http/http1_client.hpp"

namespace sandbox {

// Answers one request whose head `client.parser` holds: CONNECT opens a tunnel, any other
// method is forwarded. Refusals and errors are answered with plain-text responses.
asio::awaitable<AfterRequest> handle_proxy_request(Http1Client& client, const ProxyState& state);

}  // namespace sandbox
