/*
 * Appends one byte to a JSON string body, escaping only the bytes below 0x20.
 */
#include "brisq/brisqctl/utf8_text.hpp"

namespace brisqctl {
void append_escaping_controls(std::string& out, char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
    case '\b':
      out += "\\b";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\f':
      out += "\\f";
      break;
    case '\r':
      out += "\\r";
      break;
    default:
      // The unsigned cast lets bytes 0x80 and above, which are parts of UTF-8 sequences, through
      // unchanged.
      if (static_cast<unsigned char>(c) < 0x20) {
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
      } else {
        out += c;
      }
  }
}

}  // namespace brisqctl
