/*
 * Reads a decimal port number by hand, one digit at a time, stopping at the first bad or
 * overflowing digit.
 */
#include "packages/sandbox-helper/native/sandbox/util/port_number.hpp"

#include "packages/sandbox-helper/native/sandbox/util/ascii.hpp"

namespace sandbox {

platform::Result<uint16_t> parse_port_number(std::string_view text) {
  if (text.empty()) return platform::fail("cannot parse integer from empty string");
  if (text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty()) return platform::fail("invalid digit found in string");
  }
  uint32_t value = 0;
  for (char c : text) {
    if (!is_ascii_digit(c)) return platform::fail("invalid digit found in string");
    value = value * 10 + static_cast<uint32_t>(c - '0');
    // Checking after each digit keeps value at most 65535 before the next multiply, so uint32_t
    // cannot overflow; "70000" fails at its fifth digit.
    if (value > 65535) return platform::fail("number too large to fit in target type");
  }
  return static_cast<uint16_t>(value);
}

}  // namespace sandbox
