#pragma once

#include <string>

#include "packages/sandbox-helper/native/sandbox/network/http/beast.hpp"

namespace sandbox {

// The client side of one HTTP/1.1 request.
struct Http1Client {
  tcp::socket& socket;
  beast::flat_buffer& buffer;
  RequestParser& parser;
};

// What the connection does after one request.
enum class AfterRequest {
  next_request,  // the response is out; read the next request head
  close,         // the connection cannot go on (an error, or a body left unread)
  handed_over,   // a tunnel owns the socket now
};

// The bytes the client sent past the request head, taken out of its read buffer: a tunnel
// that takes the connection over passes them on first.
std::string take_read_ahead(Http1Client& client);

}  // namespace sandbox
