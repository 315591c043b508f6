#pragma once

// The one way the proxy includes Beast (after Asio, see asio.hpp).
#include "packages/sandbox-helper/native/sandbox/network/connection/asio.hpp"
// clang-format off
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
// clang-format on

namespace sandbox {

namespace beast = boost::beast;
namespace http = boost::beast::http;

// The largest request head a client may send: the read buffer starts at 8 KiB and grows
// up to this while a head is incomplete; a larger head ends the connection.
inline constexpr size_t kRequestHeadLimit = 8192 + 409600;

// A client's request as read so far: the head is in, the body (if any) is still to be
// read through the parser, from the connection's buffer first.
using RequestParser = http::request_parser<http::buffer_body>;

// The client side of one HTTP/1.1 request.
struct Http1Client {
  tcp::socket& socket;
  beast::flat_buffer& buffer;
  RequestParser& parser;
};

}  // namespace sandbox
