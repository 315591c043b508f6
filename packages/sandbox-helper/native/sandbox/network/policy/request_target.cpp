/*
 * Turns an HTTP request target, with the Host header as a fallback, into a scheme, host, port and
 * path. request_url tells apart the origin form, the absolute form and the authority form. It
 * takes the authority from the target or else from Host, and passes it to parse_authority with the
 * scheme's default port. format_host_port writes a host and port back out, bracketing any host
 * that contains a colon.
 */
#include "packages/sandbox-helper/native/sandbox/network/policy/request_target.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "packages/sandbox-helper/native/sandbox/util/ascii.hpp"
#include "packages/sandbox-helper/native/sandbox/util/port_number.hpp"
#include "packages/sandbox-helper/native/sandbox/util/unicode_text.hpp"

namespace sandbox {
namespace {

// Allows only tab and printable ASCII; any byte of 0x80 or above, or any other control byte, makes
// the Host value unusable.
bool is_printable_header(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    auto b = static_cast<uint8_t>(c);
    return b == '\t' || (b >= 0x20 && b <= 0x7e);
  });
}

// The syntax of a URI scheme (RFC 3986): a letter, then letters, digits, "+", "-" and ".".
platform::Status check_uri_scheme(std::string_view text) {
  bool valid = !text.empty() && is_ascii_letter(text.front()) &&
               std::all_of(text.begin(), text.end(), [](char c) {
                 return is_ascii_letter(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
               });
  if (!valid) return platform::fail("invalid scheme");
  return {};
}

}  // namespace

platform::Result<HostPort> parse_authority(std::string_view text, uint16_t default_port) {
  text = trim_white_space(text);
  if (std::size_t at = text.rfind('@'); at != std::string_view::npos) text.remove_prefix(at + 1);
  if (text.starts_with('[')) {
    std::size_t close = text.find(']');
    if (close == std::string_view::npos) return platform::fail("invalid IPv6 host");
    std::string host(text.substr(1, close - 1));
    std::string_view after = text.substr(close + 1);
    // The host is the text between the brackets; without a colon right after the closing bracket,
    // the default port applies.
    if (!after.starts_with(':')) return HostPort{std::move(host), default_port};
    return HostPort{std::move(host), TRY(parse_port_number(after.substr(1)))};
  }
  std::size_t colon = text.rfind(':');
  // A port is taken only when everything after the last colon is ASCII digits; otherwise the whole
  // text is the host, with the default port.
  if (colon == std::string_view::npos || !is_ascii_digits(text.substr(colon + 1)))
    return HostPort{std::string(text), default_port};
  uint16_t port = TRY(parse_port_number(text.substr(colon + 1)));
  return HostPort{std::string(text.substr(0, colon)), port};
}

platform::Result<RequestTarget> request_url(std::string_view target,
                                            std::optional<std::string_view> host_field) {
  std::string scheme = "http";
  std::optional<std::string_view> authority;
  std::string_view path;
  if (target.starts_with('/') || target == "*") {
    path = target;
  } else if (std::size_t scheme_end = target.find("://");
             scheme_end != std::string_view::npos &&
             target.substr(0, scheme_end).find_first_of("/?") == std::string_view::npos) {
    std::string_view written = target.substr(0, scheme_end);
    // A refused scheme is recorded as the request's protocol: only a real scheme gets there.
    TRY(check_uri_scheme(written));
    // The two schemes HTTP knows are recognised in any case and written lower-case.
    if (equals_ignoring_case(written, "https"))
      scheme = "https";
    else if (!equals_ignoring_case(written, "http"))
      scheme = std::string(written);
    std::string_view rest = target.substr(scheme_end + 3);
    std::size_t path_start = std::min(rest.find_first_of("/?"), rest.size());
    authority = rest.substr(0, path_start);
    path = rest.substr(path_start);
  } else if (!target.empty()) {
    authority = target;  // authority form
  }

  if (!authority) {
    if (!host_field) return platform::fail("missing host header");
    if (!is_printable_header(*host_field))
      return platform::fail("failed to convert header to a str");
    authority = host_field;
  }
  // Only https defaults to port 443; http and every other scheme default to 80.
  HostPort destination = TRY(parse_authority(*authority, scheme == "https" ? 443 : 80));
  // "/" stands in for a missing path, also before a bare query.
  std::string path_and_query =
      path.empty() || path.starts_with('?') ? fmt::format("/{}", path) : std::string(path);
  return RequestTarget{std::move(scheme), std::move(destination.host), destination.port,
                       std::move(path_and_query)};
}

std::string format_host_port(std::string_view host, uint16_t port) {
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

}  // namespace sandbox
