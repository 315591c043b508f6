/*
 * Serves HTTP/1.1 proxy connections. The listener spawns one detached coroutine per accepted
 * socket, and each coroutine reads request heads in a loop and hands every one to
 * handle_proxy_request, until that call says the connection is done.
 */
#include "packages/sandbox-helper/native/sandbox/network/http1_connection.hpp"

#include "packages/sandbox-helper/native/sandbox/network/accept_loop.hpp"
#include "packages/sandbox-helper/native/sandbox/network/beast.hpp"
#include "packages/sandbox-helper/native/sandbox/network/handshake_deadline.hpp"
#include "packages/sandbox-helper/native/sandbox/network/proxy_request.hpp"

namespace sandbox {

asio::awaitable<void> serve_proxy_connection(tcp::socket socket, ProxyState state) {
  // The buffer outlives each request, so bytes read past one head (a body or a pipelined request)
  // stay there for the next parser.
  beast::flat_buffer buffer(kRequestHeadLimit);
  for (;;) {
    RequestParser parser;
    parser.header_limit(kRequestHeadLimit);
    parser.body_limit(boost::none);
    error_code ec;
    {
      // The deadline's scope covers only the head read and ends before the request is handled.
      HandshakeDeadline deadline(socket, kHandshakeTimeLimit);
      co_await http::async_read_header(socket, buffer, parser, with_ec(ec));
    }
    // Any read error ends the connection without an answer.
    if (ec) co_return;
    Http1Client client{socket, buffer, parser};
    if (co_await handle_proxy_request(client, state) != AfterRequest::next_request) co_return;
  }
}

asio::awaitable<void> run_http_listener(tcp::acceptor& listener, ProxyState state) {
  std::function<void(tcp::socket)> serve = [&state](tcp::socket client) {
    auto executor = client.get_executor();
    // serve_proxy_connection takes ProxyState by value, so each connection gets its own copy, made
    // when it is spawned.
    asio::co_spawn(executor, serve_proxy_connection(std::move(client), state), asio::detached);
  };
  // Accept errors are dropped.
  std::function<void(const error_code&)> silent = [](const error_code&) {};
  co_await accept_forever(listener, serve, silent);
}

}  // namespace sandbox
