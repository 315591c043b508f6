#pragma once

#include "packages/sandbox-helper/native/sandbox/network/connection/proxy_state.hpp"
#include "packages/sandbox-helper/native/sandbox/network/http/http1_client.hpp"

namespace sandbox {

// The plain road over HTTP/1.1: the request forwarded to its origin, the response streamed
// back.
asio::awaitable<AfterRequest> forward_plain_request(Http1Client& client, const ProxyState& state);

}  // namespace sandbox
