/*
 * Builds the proxy's own plain-text HTTP/1.1 responses and writes them to a client whose request
 * head is already parsed. answer_text chains the two steps and turns the write's outcome and the
 * client's keep-alive wish into the connection loop's next step.
 */
#include "packages/sandbox-helper/native/sandbox/network/http/text_response.hpp"

#include "packages/sandbox-helper/native/sandbox/network/http/http_date.hpp"

namespace sandbox {

http::response<http::string_body> text_response(http::status status, std::string text) {
  // The 11 here means HTTP/1.1, but send_response overwrites it with the request's own version
  // before writing.
  http::response<http::string_body> response(status, 11);
  response.set(http::field::content_type, "text/plain");
  response.body() = std::move(text);
  return response;
}

asio::awaitable<platform::Status> send_response(Http1Client& client,
                                                http::response<http::string_body> response,
                                                bool keep_alive) {
  response.version(client.parser.get().version());
  response.set(http::field::date, http_date(std::chrono::system_clock::now()));
  // Both the caller and the request must want keep-alive. prepare_payload then sets the framing
  // field for the string body.
  response.keep_alive(keep_alive && client.parser.get().keep_alive());
  response.prepare_payload();
  error_code ec;
  co_await http::async_write(client.socket, response, with_ec(ec));
  if (ec) co_return platform::fail(asio_error(ec));
  co_return platform::Status{};
}

asio::awaitable<AfterRequest> answer_text(Http1Client& client, http::status status,
                                          const std::string& text) {
  auto response = text_response(status, text);
  auto sent = co_await send_response(client, std::move(response), true);
  // A client that asked for the connection to end gets that after the answer, not a
  // connection held open until it closes its end.
  bool keep = sent && client.parser.get().keep_alive();
  co_return keep ? AfterRequest::next_request : AfterRequest::close;
}

}  // namespace sandbox
