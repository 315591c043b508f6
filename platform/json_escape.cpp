/*
 * Both public functions share one escaper, which copies unescaped runs whole and stops only at
 * bytes it must replace; the flag chooses whether quote and backslash count as such bytes.
 */
#include "platform/json_escape.hpp"

namespace platform {
namespace {

void append_escaped(std::string& out, std::string_view text, bool quotes) {
  static constexpr char kHex[] = "0123456789abcdef";
  size_t plain = 0;  // start of the run not yet copied
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    // The byte is read as unsigned so that non-ASCII bytes compare as 0x80 and above and pass
    // unchanged instead of counting as controls.
    if (c >= 0x20 && (!quotes || (c != '"' && c != '\\'))) continue;
    out.append(text.substr(plain, i - plain));
    plain = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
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
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text.substr(plain));
}

}  // namespace

void append_json_escaped(std::string& out, std::string_view text) {
  append_escaped(out, text, true);
}

void append_escaping_controls(std::string& out, std::string_view text) {
  append_escaped(out, text, false);
}

}  // namespace platform
