#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

// Destinations as clients write them. Hosts are passed on as written (case, trailing dots,
// an empty host); the road then reads them once into a Destination (policy/destination)
// for the rules, the record and the look-up. Errors carry the bare texts below; callers
// show them as a request error ("proxy request error: {}").
namespace sandbox {

struct HostPort {
  std::string host;
  uint16_t port = 0;
};

// Splits "host[:port]", "[v6][:port]" or "user@host:port" (the user part is dropped).
// Errors: "invalid IPv6 host" ("[" without "]"), "cannot parse integer from empty string"
// (":" with nothing after it), "invalid digit found in string" (bracketed form only: a
// port text other than digits after one optional "+"), "number too large to fit in target
// type" (above 65535). Unbracketed, a non-digit after the last ":" keeps the text whole
// with the default port.
platform::Result<HostPort> parse_authority(std::string_view text, uint16_t default_port);

// Where a plain (non-CONNECT) request goes.
struct RequestTarget {
  std::string scheme;          // "http" when the target has none
  std::string host;            // as parse_authority gives it
  uint16_t port = 0;           // 443 for "https", else 80, unless the authority names one
  std::string path_and_query;  // "/" when the target has no path
};

// target: the request target as sent (origin form "/a?b", absolute form
// "http://host:port/a", authority form "host:port"); for HTTP/2, "{scheme}://{authority}{path}"
// when the request carries an authority, else its path. host_field: the first value of
// the "host" header field, if any; used only when the target holds no authority.
// Errors: "invalid scheme" (the text before "://" is not a scheme), "missing host header",
// "failed to convert header to a str" (a host value with a byte other than tab or
// 0x20-0x7E), and those of parse_authority.
platform::Result<RequestTarget> request_url(std::string_view target,
                                            std::optional<std::string_view> host_field);

// "{host}:{port}", or "[{host}]:{port}" when the host holds a ":".
std::string format_host_port(std::string_view host, uint16_t port);

}  // namespace sandbox
