#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sandbox {

// One IPv4 or IPv6 address, in network byte order. An IPv4 address uses the first four
// bytes; the rest stay zero so that equal addresses compare equal.
struct IpAddress {
  enum class Family : uint8_t { v4, v6 };

  Family family = Family::v4;
  std::array<uint8_t, 16> bytes{};

  static IpAddress v4(std::array<uint8_t, 4> octets);
  static IpAddress v6(const std::array<uint8_t, 16>& bytes);

  bool is_v4() const { return family == Family::v4; }
  std::size_t size() const { return is_v4() ? 4 : 16; }
  // Dotted decimal for IPv4; the RFC 5952 form for IPv6 (lower-case hexadecimal, the
  // longest run of two or more zero groups as "::", and "::ffff:a.b.c.d" for an
  // IPv4-mapped address).
  std::string text() const;

  friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

// The whole text as an address: four decimal parts for IPv4 (no leading zeros, so no
// octal reading), the usual colon-hexadecimal forms for IPv6 (an IPv4 tail allowed).
// Brackets, a zone suffix or a port make it no address.
std::optional<IpAddress> parse_ip_address(std::string_view text);

// An address and a prefix length (0-32 or 0-128). Address bits past the prefix are kept
// as written and ignored by contains().
struct IpNetwork {
  IpAddress address;
  uint8_t prefix = 0;

  // Same family, and the first prefix bits agree.
  bool contains(const IpAddress& candidate) const;

  friend bool operator==(const IpNetwork&, const IpNetwork&) = default;
};

// CIDR text: an address alone (the full prefix), an address, "/" and a prefix length, or
// for IPv4 an address, "/" and a netmask whose one-bits are contiguous.
std::optional<IpNetwork> parse_ip_network(std::string_view text);

}  // namespace sandbox
