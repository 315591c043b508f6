#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The sandbox's one home for Unicode on UTF-8 texts (ICU underneath): white space, case
// mapping, UTF-16, domain names in IDNA form. A byte that starts no well-formed character
// counts as a character of its own that is neither white space nor cased.
namespace sandbox {

// A character with the Unicode White_Space property (ICU answers beyond ASCII).
bool is_white_space_beyond_ascii(char32_t c);
inline bool is_white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');  // no call for ASCII
  return is_white_space_beyond_ascii(c);
}
// The length of the White_Space character at the start of `text`, or 0.
size_t white_space_at(std::string_view text);
// The text without leading and trailing White_Space characters.
std::string_view trim_white_space(std::string_view text);
// Whether the text holds a White_Space character.
bool contains_white_space(std::string_view text);

// The text in UTF-16; nothing when it is not valid UTF-8.
std::optional<std::u16string> to_utf16(std::string_view text);
// UTF-16 back to UTF-8, an unpaired surrogate becoming U+FFFD.
std::string from_utf16(std::u16string_view text);

// The Unicode default full lower-case mapping (one character may become several); stray
// bytes stay as they are.
std::string to_lower_full(std::string_view text);
// The Unicode default full upper-case mapping of the text made valid (utf8_lossy).
std::string to_upper_full(std::string_view text);

// The domain name in IDNA A-labels ("Bücher.test" and its NFD spelling give
// "xn--bcher-kva.test"): UTS #46 ToASCII with nontransitional processing ("ß" stays a
// letter of its own, as browsers and libidn2 take it), the bidi and joiner checks, no STD3
// rule (a label may hold "_", as for ASCII names). Nothing when the text does not convert:
// not UTF-8, a disallowed character, a bad label, a label or name too long.
std::optional<std::string> idna_to_ascii(std::string_view name);

// The longest prefix of at most `limit` bytes that does not end inside a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view text, size_t limit);

}  // namespace sandbox
