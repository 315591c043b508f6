#include "packages/sandbox-helper/native/sandbox/network/http/proxy_request.hpp"

namespace sandbox {

asio::awaitable<AfterRequest> handle_proxy_request(Http1Client& client, const ProxyState& state) {
  if (client.parser.get().method() == http::verb::connect) {
    co_return co_await handle_connect_request(client, state);
  }
  co_return co_await forward_plain_request(client, state);
}

std::string take_read_ahead(Http1Client& client) {
  auto pending = client.buffer.data();
  std::string bytes(static_cast<const char*>(pending.data()), pending.size());
  client.buffer.consume(pending.size());
  return bytes;
}

}  // namespace sandbox
