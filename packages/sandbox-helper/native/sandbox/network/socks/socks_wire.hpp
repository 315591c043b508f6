#pragma once

// SOCKS5 (RFC 1928) as this server speaks it: no authentication, CONNECT only.
// Numbers are single bytes unless stated.
//
//   greeting   client -> server   5, NMETHODS, NMETHODS method bytes
//   selection  server -> client   5, METHOD (0 = no authentication, 0xFF = none acceptable)
//   request    client -> server   5, CMD, RSV, ATYP, DST.ADDR, DST.PORT (2, big-endian)
//                                 DST.ADDR: ATYP 1, 4 bytes; ATYP 3, a length n and n name
//                                 bytes; ATYP 4, 16 bytes
//   reply      server -> client   5, REP, 0, ATYP, BND.ADDR, BND.PORT (2, big-endian)
//
// Example: `curl --socks5-hostname` asking for example.com:443 sends the greeting
//   05 01 00                                 one method: no authentication
// gets 05 00, sends the request
//   05 01 00 03 0b 65 78 61 6d 70 6c 65 2e 63 6f 6d 01 bb
// and, once connected from 127.0.0.1:54321, gets 05 00 00 01 7f 00 00 01 d4 31.
//
// The replies this server sends and the address part after REP:
//   0 succeeded                 the outgoing connection's local address
//   1 general failure           1, 0.0.0.0, port 0 (request unreadable or malformed)
//   2 not allowed by ruleset    the request's own ATYP, address and port bytes
//   4 host unreachable          the same (any connect failure but a refusal)
//   5 connection refused        the same
//   7 command not supported     the same

#include <cstdint>
#include <span>
#include <string>

#include "packages/sandbox-helper/native/sandbox/network/connection/asio.hpp"

namespace sandbox {

inline constexpr uint8_t kSocksVersion = 5;
inline constexpr uint8_t kMethodNoAuthentication = 0;
inline constexpr uint8_t kMethodNoneAcceptable = 0xFF;
inline constexpr uint8_t kCommandConnect = 1;
inline constexpr uint8_t kAddressIpv4 = 1;
inline constexpr uint8_t kAddressDomain = 3;
inline constexpr uint8_t kAddressIpv6 = 4;

enum class SocksReply : uint8_t {
  succeeded = 0,
  general_failure = 1,
  not_allowed = 2,
  host_unreachable = 4,
  connection_refused = 5,
  command_not_supported = 7,
};

// The parsed request.
struct SocksRequest {
  uint8_t command = 0;
  std::string host;  // the name as received, or the address's standard text form
  uint16_t port = 0;
  std::string address_bytes;  // ATYP, the address field and the port, as received
};

// The address part of a failure reply to an unreadable request: 1, 0.0.0.0, port 0.
std::string unspecified_socks_address();

// ATYP, the address and the port of `endpoint`: 7 bytes for IPv4, 19 for IPv6.
std::string encode_socks_address(const tcp::endpoint& endpoint);

// 5, the code, 0, then the address part.
std::string socks_reply(SocksReply code, std::string_view address);

// The method to select among those a greeting offers.
uint8_t choose_socks_method(std::span<const uint8_t> methods);

// The errors of one SOCKS connection; their texts are what the proxy shows.
platform::Error socks_io_error(const platform::Error& cause);
platform::Error socks_protocol_error(std::string text);
platform::Error socks_denied_error(std::string text);

}  // namespace sandbox
