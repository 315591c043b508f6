/*
 * Builds the bytes this SOCKS5 server sends and the errors one SOCKS connection can end with. The
 * address part of a reply comes from three places: the unspecified address for unreadable
 * requests, the encoding of an endpoint, or, for other failures, the request's own bytes.
 * socks_reply wraps whichever is passed. The error helpers only prefix texts, and those texts
 * reach standard error.
 */
#include "packages/sandbox-helper/native/sandbox/network/socks/socks_wire.hpp"

#include <algorithm>

namespace sandbox {
namespace {

// Big-endian, high byte first: port 443 gives 0x01 then 0xBB.
void append_port(std::string& out, uint16_t port) {
  out += static_cast<char>(port >> 8);
  out += static_cast<char>(port & 0xFF);
}

}  // namespace

std::string unspecified_socks_address() {
  // The explicit length is needed because the literal holds NUL bytes; built from the pointer
  // alone, the string would stop after the 0x01.
  return std::string("\x01\0\0\0\0\0\0", 7);
}

std::string encode_socks_address(const tcp::endpoint& endpoint) {
  std::string out;
  auto address = endpoint.address();
  if (address.is_v4()) {
    out += static_cast<char>(kAddressIpv4);
    for (uint8_t b : address.to_v4().to_bytes()) out += static_cast<char>(b);
  } else {
    out += static_cast<char>(kAddressIpv6);
    for (uint8_t b : address.to_v6().to_bytes()) out += static_cast<char>(b);
  }
  append_port(out, endpoint.port());
  return out;
}

std::string socks_reply(SocksReply code, std::string_view address) {
  // Version, reply code and the reserved zero byte, in that order.
  std::string out{static_cast<char>(kSocksVersion), static_cast<char>(code), '\0'};
  out += address;
  return out;
}

// No-authentication is the only method accepted: offers {2, 0} give 0, and {2} alone gives 0xFF.
uint8_t choose_socks_method(std::span<const uint8_t> methods) {
  return std::ranges::find(methods, kMethodNoAuthentication) != methods.end()
             ? kMethodNoAuthentication
             : kMethodNoneAcceptable;
}

platform::Error socks_io_error(const platform::Error& cause) {
  // The cause's OS code is carried over, so the error keeps it under the new text.
  return platform::Error("SOCKS IO error: " + cause.text(), cause.os_code());
}

platform::Error socks_protocol_error(std::string text) {
  return platform::Error("SOCKS protocol error: " + text);
}

platform::Error socks_denied_error(std::string text) {
  return platform::Error("SOCKS policy denied: " + text);
}

}  // namespace sandbox
