#pragma once

// The one way the proxy includes Beast (after Asio, see asio.hpp).
#include "packages/sandbox-helper/native/sandbox/network/connection/asio.hpp"
// clang-format off
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
// clang-format on

#include <cstdint>
#include <limits>
#include <string_view>

namespace sandbox {

namespace beast = boost::beast;
namespace http = boost::beast::http;

// The largest request head a client may send: the read buffer starts at 8 KiB and grows
// up to this while a head is incomplete; a larger head ends the connection.
inline constexpr size_t kRequestHeadLimit = 8192 + 409600;

// Beast keeps each field's name and value behind 16-bit offsets and throws
// std::length_error for a longer one, from inside a read. This parser ends the message
// with header_limit instead, the error of a head too large, in the head and in a chunked
// body's trailer alike.
template <bool isRequest>
class BoundedParser : public http::parser<isRequest, http::buffer_body> {
 public:
  // The longest name or value a field may have: Beast stores two bytes more of each.
  static constexpr size_t kMaxFieldPart = std::numeric_limits<uint16_t>::max() - 2;

 private:
  void on_field_impl(http::field name, std::string_view name_text, std::string_view value,
                     error_code& ec) override {
    if (name_text.size() > kMaxFieldPart || value.size() > kMaxFieldPart) {
      ec = http::error::header_limit;
      return;
    }
    this->get().insert(name, name_text, value);
  }
};

// A client's request as read so far: the head is in, the body (if any) is still to be
// read through the parser, from the connection's buffer first.
using RequestParser = BoundedParser<true>;
// An origin's response, read the same way.
using ResponseParser = BoundedParser<false>;

}  // namespace sandbox
