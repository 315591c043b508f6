#include "packages/sandbox-helper/native/sandbox/network/http/http1_connection.hpp"

#include <limits>
#include <optional>

#include "packages/sandbox-helper/native/sandbox/network/connection/accept_loop.hpp"
#include "packages/sandbox-helper/native/sandbox/network/connection/handshake_deadline.hpp"
#include "packages/sandbox-helper/native/sandbox/network/http/beast.hpp"
#include "packages/sandbox-helper/native/sandbox/network/http/h2_connection.hpp"
#include "packages/sandbox-helper/native/sandbox/network/http/proxy_request.hpp"
#include "packages/sandbox-helper/native/sandbox/network/http/text_response.hpp"
#include "packages/sandbox-helper/native/sandbox/util/proxy_error.hpp"

namespace sandbox {
namespace {

bool is_malformed_head(const error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_method).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

}  // namespace

asio::awaitable<void> serve_proxy_connection(tcp::socket socket, ProxyState state) {
  beast::flat_buffer buffer(kRequestHeadLimit);
  // Only the first head (with the look for the HTTP/2 preface before it) has a time limit:
  // it stops clients that connect and send nothing (or a head that never ends) from
  // holding descriptors. A kept-alive connection may then wait between requests, or over
  // a later head, as long as it likes; a limit there would guard nothing a client cannot
  // hold by idling anyway.
  std::optional<HandshakeDeadline> deadline(std::in_place, socket, state.shared->handshake_limit);
  switch (co_await read_h2_preface(socket, buffer)) {
    case Opening::h2_preface:
      deadline.reset();
      co_await serve_h2_connection(std::move(socket), beast::buffers_to_string(buffer.data()),
                                   std::move(state));
      co_return;
    case Opening::ended:
      co_return;  // gone before its first request: nothing to answer
    case Opening::other:
      break;
  }
  for (;;) {
    RequestParser parser;
    parser.header_limit(kRequestHeadLimit);
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    error_code ec;
    co_await http::async_read_header(socket, buffer, parser, with_ec(ec));
    deadline.reset();
    Http1Client client{socket, buffer, parser};
    if (ec) {
      // A head that parses wrongly gets a 400 before the connection closes; a client that
      // went away gets nothing.
      if (is_malformed_head(ec)) {
        const std::string text = proxy_request_error("malformed request: " + ec.message()).text();
        co_await answer_text(client, http::status::bad_request, text);
      }
      co_return;
    }
    if (co_await handle_proxy_request(client, state) != AfterRequest::next_request) co_return;
  }
}

asio::awaitable<void> run_http_listener(tcp::acceptor& listener, ProxyState state,
                                        PlaceConnection place) {
  std::function<void(tcp::socket)> serve = [&state](tcp::socket client) {
    auto executor = client.get_executor();
    asio::co_spawn(executor, serve_proxy_connection(std::move(client), state), asio::detached);
  };
  std::function<void(const error_code&)> silent = [](const error_code&) {};
  co_await accept_forever(listener, place, serve, silent);
}

}  // namespace sandbox
