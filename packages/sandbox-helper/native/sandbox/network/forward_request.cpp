/*
 * Answers every plain HTTP request with a 400 text response and closes the client connection
 * whether or not the send succeeded.
 */
#include "packages/sandbox-helper/native/sandbox/network/proxy_request.hpp"
#include "packages/sandbox-helper/native/sandbox/network/text_response.hpp"

namespace sandbox {

asio::awaitable<AfterRequest> forward_plain_request(Http1Client& client, const ProxyState&) {
  auto response = text_response(http::status::bad_request, "forwarding not built yet");
  auto sent = co_await send_response(client, std::move(response), false);
  (void)sent;
  co_return AfterRequest::close;
}

}  // namespace sandbox
