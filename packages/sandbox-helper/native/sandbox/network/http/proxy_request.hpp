#pragma once

#include <string>

#include "packages/sandbox-helper/native/sandbox/network/connection/proxy_state.hpp"
#include "packages/sandbox-helper/native/sandbox/network/http/beast.hpp"

namespace sandbox {

// What the connection does after one request.
enum class AfterRequest {
  next_request,  // the response is out; read the next request head
  close,         // the connection cannot go on (an error, or a body left unread)
  handed_over,   // a CONNECT tunnel owns the socket now
};

// Answers one request whose head `client.parser` holds: CONNECT opens a tunnel, any other
// method is forwarded. Refusals and errors are answered with plain-text responses.
asio::awaitable<AfterRequest> handle_proxy_request(Http1Client& client, const ProxyState& state);

// The CONNECT road: authority, decision, connection, 200 and the hand-over to a tunnel
// that starts with the bytes read past the request head.
asio::awaitable<AfterRequest> handle_connect_request(Http1Client& client, const ProxyState& state);

// The bytes the client sent past the request head, taken out of its read buffer: a tunnel
// that takes the connection over passes them on first.
std::string take_read_ahead(Http1Client& client);

// The plain road: the request forwarded to its origin, the response streamed back.
asio::awaitable<AfterRequest> forward_plain_request(Http1Client& client, const ProxyState& state);

}  // namespace sandbox
