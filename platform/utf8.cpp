/*
 * Checks and repairs UTF-8 in the strict form, with no overlong forms, no surrogates and nothing
 * above U+10FFFF. One classifier, first_sequence, looks at the start of a view. It reports either
 * the length of a complete sequence or how many bytes begin one before it breaks. The length and
 * cut-off queries, the whole-text check and the lossy copy all step through text with it, while
 * decoding and encoding take one scalar value at a time.
 */
#include "platform/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace platform {
namespace {

struct Sequence {
  size_t length;  // 0: no well-formed sequence starts here
  bool cut_off;   // the bytes end inside one that is well-formed so far
  size_t valid;   // when length is 0: how many bytes start one well-formed so far (>= 1)
};

// Precondition: `bytes` is not empty, since byte(0) is read unguarded; both public wrappers test
// for that first.
Sequence first_sequence(std::string_view bytes) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  unsigned char c = byte(0);
  if (c < 0x80) return {1, false, 0};
  size_t length;
  // Only the second byte has narrowed bounds, and later bytes always need 0x80 to 0xBF: after E0
  // the second byte must be A0 to BF, so "E0 80 80" fails at i 1 with valid 1.
  unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    if (c == 0xE0) low = 0xA0;   // overlong
    if (c == 0xED) high = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;   // overlong
    if (c == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    // Bytes 0x80 to 0xC1 and 0xF5 to 0xFF never lead a sequence.
    return {0, false, 1};
  }
  for (size_t i = 1; i < length; ++i) {
    // Running out before any byte fails means a cut-off sequence: "E2 82" gives valid 2 and
    // cut_off true.
    if (i == bytes.size()) return {0, true, i};
    unsigned char next = byte(i);
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return {0, false, i};
  }
  return {length, false, 0};
}

}  // namespace

size_t utf8_sequence_length(std::string_view bytes) {
  return bytes.empty() ? 0 : first_sequence(bytes).length;
}

bool utf8_cut_off(std::string_view bytes) {
  return !bytes.empty() && first_sequence(bytes).cut_off;
}

bool is_utf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    // Source text is mostly ASCII: skip it eight bytes at a time.
    while (bytes.size() - i >= 8) {
      uint64_t word;
      std::memcpy(&word, bytes.data() + i, 8);
      // A set top bit in any of the eight bytes stops the skip, and the walk below resumes at this
      // word's first byte, taking any ASCII bytes before it one at a time.
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i == bytes.size()) break;
    size_t length = utf8_sequence_length(bytes.substr(i));
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  if (is_utf8(bytes)) return std::string(bytes);  // the usual case, checked eight bytes at a time
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    Sequence sequence = first_sequence(bytes.substr(i));
    if (sequence.length == 0) {
      out += "\xEF\xBF\xBD";
      // Skips the whole maximal subpart, always at least one byte, so the loop advances; a cut-off
      // tail also becomes a single U+FFFD.
      i += sequence.valid;
    } else {
      out.append(bytes.substr(i, sequence.length));
      i += sequence.length;
    }
  }
  return out;
}

char32_t decode_utf8(std::string_view bytes, size_t length) {
  // Indexed by sequence length 1 to 4, keeping the payload bits of the lead byte.
  static constexpr uint8_t kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t c = static_cast<uint8_t>(bytes[0]) & kLeadMask[length];
  // Each continuation byte adds six bits: "C3 A9" gives 0x03, then 0x03 << 6 | 0x29 = 0xE9.
  for (size_t i = 1; i < length; ++i) c = (c << 6) | (static_cast<uint8_t>(bytes[i]) & 0x3F);
  return c;
}

void append_utf8(std::string& out, char32_t c) {
  // The thresholds pick the shortest form: 0xE9 is below 0x800, so it becomes 0xC0 | 0x03 = C3 and
  // then 0x80 | 0x29 = A9.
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

}  // namespace platform
