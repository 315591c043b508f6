#pragma once

namespace sandbox {

// Locale-free ASCII character tests for the text formats the sandbox reads.
inline bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

// The value of one hexadecimal digit of either case, or -1 when `c` is none.
inline int hex_digit_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace sandbox
