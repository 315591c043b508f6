/*
 * Routes one parsed HTTP/1.1 request head by its method: CONNECT goes to the tunnel handler and
 * every other verb to plain forwarding. The handler's verdict on the connection is passed back.
 */
#include "packages/sandbox-helper/native/sandbox/network/http/proxy_request.hpp"

#include "packages/sandbox-helper/native/sandbox/network/http/connect_request.hpp"
#include "packages/sandbox-helper/native/sandbox/network/http/forward_request.hpp"

namespace sandbox {

asio::awaitable<AfterRequest> handle_proxy_request(Http1Client& client, const ProxyState& state) {
  if (client.parser.get().method() == http::verb::connect) {
    co_return co_await handle_connect_request(client, state);
  }
  co_return co_await forward_plain_request(client, state);
}

}  // namespace sandbox
