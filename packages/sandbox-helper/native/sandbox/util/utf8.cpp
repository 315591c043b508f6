/*
 * Decodes and encodes single UTF-8 scalar values: lengths are checked elsewhere, and this code
 * only assembles the bits.
 */
#include "packages/sandbox-helper/native/sandbox/util/utf8.hpp"

#include <cstdint>

namespace sandbox {

char32_t decode_utf8(std::string_view bytes, size_t length) {
  static constexpr uint8_t kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  // kLeadMask, indexed by length, keeps the payload bits of the lead byte: 0xC3 0xA9 gives (0x03
  // << 6) | 0x29 = 0xE9.
  char32_t c = static_cast<uint8_t>(bytes[0]) & kLeadMask[length];
  for (size_t i = 1; i < length; ++i) c = (c << 6) | (static_cast<uint8_t>(bytes[i]) & 0x3F);
  return c;
}

void append_utf8(std::string& out, char32_t c) {
  // The byte count follows the number of bits: U+20AC needs three bytes, giving E2 82 AC.
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace sandbox
