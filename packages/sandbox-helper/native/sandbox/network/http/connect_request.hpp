#pragma once

#include "packages/sandbox-helper/native/sandbox/network/connection/proxy_state.hpp"
#include "packages/sandbox-helper/native/sandbox/network/http/http1_client.hpp"

namespace sandbox {

// The CONNECT road over HTTP/1.1: authority, decision, connection, 200 and the hand-over
// to a tunnel that starts with the bytes read past the request head.
asio::awaitable<AfterRequest> handle_connect_request(Http1Client& client, const ProxyState& state);

}  // namespace sandbox
