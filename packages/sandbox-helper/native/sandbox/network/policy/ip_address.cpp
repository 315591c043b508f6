/*
 * Parses IPv4 and IPv6 addresses and networks from text in strict forms, prints addresses back,
 * and tests network membership. parse_v6 reuses parse_v4 for a dotted tail. parse_ip_network
 * reuses parse_decimal and parse_v4 for a prefix length or a dotted mask.
 */
#include "packages/sandbox-helper/native/sandbox/network/policy/ip_address.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <charconv>

#include "packages/sandbox-helper/native/sandbox/util/ascii.hpp"

namespace sandbox {
namespace {

// A decimal number of 1 to max_digits digits, no leading zero, at most max_value.
std::optional<unsigned> parse_decimal(std::string_view text, std::size_t max_digits,
                                      unsigned max_value) {
  if (text.empty() || text.size() > max_digits) return std::nullopt;
  // Leading zeros are refused: "010" and "00" fail, while "0" passes.
  if (text.size() > 1 && text[0] == '0') return std::nullopt;
  if (!std::all_of(text.begin(), text.end(), is_ascii_digit)) return std::nullopt;
  unsigned value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (value > max_value) return std::nullopt;
  return value;
}

std::optional<std::array<uint8_t, 4>> parse_v4(std::string_view text) {
  std::array<uint8_t, 4> octets{};
  for (std::size_t i = 0; i < 4; ++i) {
    std::size_t dot = text.find('.');
    bool last = i == 3;
    // This demands exactly three dots, since the first three octets must end at one and the last
    // must not. Both "1.2.3" and "1.2.3.4.5" fail.
    if (last != (dot == std::string_view::npos)) return std::nullopt;
    auto octet = parse_decimal(text.substr(0, dot), 3, 255);
    if (!octet) return std::nullopt;
    octets[i] = static_cast<uint8_t>(*octet);
    if (!last) text.remove_prefix(dot + 1);
  }
  return octets;
}

// Groups of one to four hexadecimal digits separated by ":", at most one "::", and an
// IPv4 tail in place of the last two groups.
std::optional<std::array<uint8_t, 16>> parse_v6(std::string_view text) {
  std::array<uint16_t, 8> head{}, tail{};
  std::size_t head_count = 0, tail_count = 0;
  bool compressed = false;
  if (text.starts_with("::")) {
    compressed = true;
    text.remove_prefix(2);
  } else if (text.starts_with(":")) {
    return std::nullopt;
  }
  std::array<uint8_t, 4> v4_tail{};
  bool has_v4_tail = false;
  while (!text.empty()) {
    std::size_t colon = text.find(':');
    std::string_view piece = text.substr(0, colon);
    // Groups before the "::" go to head and those after it go to tail, which is right-aligned when
    // the bytes are laid out.
    auto& groups = compressed ? tail : head;
    auto& count = compressed ? tail_count : head_count;
    if (colon == std::string_view::npos && piece.find('.') != std::string_view::npos) {
      auto v4 = parse_v4(piece);
      if (!v4 || head_count + tail_count + 2 > 8) return std::nullopt;
      v4_tail = *v4;
      has_v4_tail = true;
      text = {};
      break;
    }
    // An empty piece comes from ":::" or a stray ":" and is refused. The count check stops a ninth
    // group.
    if (piece.empty() || piece.size() > 4 || head_count + tail_count >= 8) return std::nullopt;
    unsigned value = 0;
    for (char c : piece) {
      int h = hex_digit_value(c);
      if (h < 0) return std::nullopt;
      value = value * 16 + static_cast<unsigned>(h);
    }
    groups[count++] = static_cast<uint16_t>(value);
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
    // A ":" right after a group's colon forms the "::", and a second "::" anywhere fails.
    if (text.starts_with(":")) {
      if (compressed) return std::nullopt;
      compressed = true;
      text.remove_prefix(1);
    } else if (text.empty()) {
      return std::nullopt;  // a single trailing ":"
    }
  }
  std::size_t used = head_count + tail_count + (has_v4_tail ? 2 : 0);
  // With "::" at least one group must be elided, so seven is the most that can be written. Without
  // it, exactly eight must be written.
  if (compressed ? used > 7 : used != 8) return std::nullopt;
  std::array<uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < head_count; ++i) {
    bytes[2 * i] = static_cast<uint8_t>(head[i] >> 8);
    bytes[2 * i + 1] = static_cast<uint8_t>(head[i]);
  }
  std::size_t tail_bytes = 2 * tail_count + (has_v4_tail ? 4 : 0);
  // For example, "1::2" gives head {1} and tail {2}: bytes 0-1 hold 1, bytes 14-15 hold 2, and
  // zeros lie between.
  std::size_t at = 16 - tail_bytes;
  for (std::size_t i = 0; i < tail_count; ++i) {
    bytes[at++] = static_cast<uint8_t>(tail[i] >> 8);
    bytes[at++] = static_cast<uint8_t>(tail[i]);
  }
  // The IPv4 tail always lands in bytes 12-15, right after the tail groups, because `at` has
  // reached 12 by now.
  if (has_v4_tail) std::copy(v4_tail.begin(), v4_tail.end(), bytes.begin() + 12);
  return bytes;
}

std::string v6_text(const std::array<uint8_t, 16>& b) {
  std::array<unsigned, 8> groups{};
  for (std::size_t i = 0; i < 8; ++i) groups[i] = (b[2 * i] << 8) | b[2 * i + 1];
  // An IPv4-mapped address (ten zero bytes, then ff ff) prints its last four bytes in dotted form.
  bool mapped = std::all_of(b.begin(), b.begin() + 10, [](uint8_t x) { return x == 0; }) &&
                b[10] == 0xff && b[11] == 0xff;
  if (mapped) return fmt::format("::ffff:{}.{}.{}.{}", b[12], b[13], b[14], b[15]);
  // The longest run of zero groups, the first of equal runs; a single zero stays.
  std::size_t best_start = 8, best_len = 0;
  for (std::size_t i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > best_len) best_start = i, best_len = j - i;
    i = j;
  }
  if (best_len < 2) best_start = 8;
  std::string out;
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      out += "::";
      i += best_len - 1;
      continue;
    }
    // No ":" is added at the start or after "::". Groups print as lowercase hex without leading
    // zeros, so 0:0:0:0:0:0:0:1 prints "::1".
    if (!out.empty() && !out.ends_with(':')) out += ':';
    out += fmt::format("{:x}", groups[i]);
  }
  return out;
}

}  // namespace

IpAddress IpAddress::v4(std::array<uint8_t, 4> octets) {
  IpAddress a;
  std::copy(octets.begin(), octets.end(), a.bytes.begin());
  return a;
}

IpAddress IpAddress::v6(const std::array<uint8_t, 16>& bytes) {
  return IpAddress{Family::v6, bytes};
}

std::string IpAddress::text() const {
  if (is_v4()) return fmt::format("{}.{}.{}.{}", bytes[0], bytes[1], bytes[2], bytes[3]);
  return v6_text(bytes);
}

std::optional<IpAddress> parse_ip_address(std::string_view text) {
  if (text.find(':') != std::string_view::npos) {
    auto bytes = parse_v6(text);
    if (!bytes) return std::nullopt;
    return IpAddress::v6(*bytes);
  }
  auto octets = parse_v4(text);
  if (!octets) return std::nullopt;
  return IpAddress::v4(*octets);
}

bool IpNetwork::contains(const IpAddress& candidate) const {
  if (candidate.family != address.family) return false;
  // Whole bytes are compared first, then the top `rest` bits of the next byte. A /20 compares two
  // bytes and then the high four bits of the third. The network address's bits past the prefix
  // play no part.
  std::size_t whole = prefix / 8;
  if (!std::equal(address.bytes.begin(), address.bytes.begin() + whole, candidate.bytes.begin()))
    return false;
  unsigned rest = prefix % 8;
  if (rest == 0) return true;
  uint8_t mask = static_cast<uint8_t>(0xff << (8 - rest));
  return (address.bytes[whole] & mask) == (candidate.bytes[whole] & mask);
}

std::optional<IpNetwork> parse_ip_network(std::string_view text) {
  std::size_t slash = text.find('/');
  auto address = parse_ip_address(text.substr(0, slash));
  if (!address) return std::nullopt;
  unsigned full = address->is_v4() ? 32 : 128;
  if (slash == std::string_view::npos) return IpNetwork{*address, static_cast<uint8_t>(full)};
  std::string_view rest = text.substr(slash + 1);
  // A prefix length is tried first. On IPv4, "/24" and "/0" pass, while "/33" fails here and can
  // then only match as a dotted mask.
  if (auto length = parse_decimal(rest, 3, full))
    return IpNetwork{*address, static_cast<uint8_t>(*length)};
  if (!address->is_v4()) return std::nullopt;
  auto mask = parse_v4(rest);
  if (!mask) return std::nullopt;
  uint32_t bits =
      (uint32_t{(*mask)[0]} << 24) | ((*mask)[1] << 16) | ((*mask)[2] << 8) | (*mask)[3];
  // Contiguous one-bits: the inverted mask plus one is a power of two (or zero).
  uint32_t inverted = ~bits;
  if ((inverted & (inverted + 1)) != 0) return std::nullopt;
  return IpNetwork{*address, static_cast<uint8_t>(std::popcount(bits))};
}

}  // namespace sandbox
