#pragma once

#include "packages/sandbox-helper/native/sandbox/network/connection/accept_loop.hpp"
#include "packages/sandbox-helper/native/sandbox/network/connection/asio.hpp"
#include "packages/sandbox-helper/native/sandbox/network/connection/proxy_state.hpp"

namespace sandbox {

// The SOCKS5 accept loop: serves every connection of `listener` as a task of its own
// until the listener closes. Failures of a connection go to standard error as
// "sandbox: SOCKS5 client error: {}", failed accepts as "sandbox: SOCKS5 accept error: {}".
asio::awaitable<void> run_socks_listener(tcp::acceptor& listener, ProxyState state,
                                         PlaceConnection place);

// One client: greeting, request, decision, reply, then the relay. Returns once the relay
// is running (or on the first failure).
asio::awaitable<platform::Status> handle_socks_connection(tcp::socket client, ProxyState state);

}  // namespace sandbox
