#pragma once

#include "packages/sandbox-helper/native/sandbox/network/connection/accept_loop.hpp"
#include "packages/sandbox-helper/native/sandbox/network/connection/asio.hpp"
#include "packages/sandbox-helper/native/sandbox/network/connection/proxy_state.hpp"

namespace sandbox {

// The HTTP proxy's accept loop: serves every connection of `listener` as a task of its
// own. Failed accepts are silent (a one-second pause, then the next).
asio::awaitable<void> run_http_listener(tcp::acceptor& listener, ProxyState state,
                                        PlaceConnection place);

// One client connection: HTTP/1.1 requests in turn until the client closes, the
// connection fails or a CONNECT hands it over to a tunnel; or HTTP/2 throughout when the
// connection opens with the HTTP/2 preface. Connection-level failures are silent. A client
// that sends no complete first request head (or preface) within the shared
// `handshake_limit` is closed; later requests have no time limit.
asio::awaitable<void> serve_proxy_connection(tcp::socket client, ProxyState state);

}  // namespace sandbox
