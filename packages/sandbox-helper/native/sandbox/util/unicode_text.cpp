#include "packages/sandbox-helper/native/sandbox/util/unicode_text.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

#include "platform/utf8.hpp"

namespace sandbox {
namespace {

// The code point at `i` (advancing `i`), or a negative value for an invalid sequence.
UChar32 next_code_point(std::string_view text, size_t& i) {
  int32_t at = static_cast<int32_t>(i);
  UChar32 c;
  U8_NEXT(text.data(), at, static_cast<int32_t>(text.size()), c);
  i = static_cast<size_t>(at);
  return c;
}

// The start of the code point that ends at `end`, or `end` when the byte before it does
// not end a valid sequence.
size_t previous_start(std::string_view text, size_t end) {
  int32_t at = static_cast<int32_t>(end);
  UChar32 c;
  U8_PREV(text.data(), 0, at, c);
  return c < 0 ? end : static_cast<size_t>(at);
}

// Environment names and values are nearly always ASCII, where each conversion and case
// mapping below is the identity or a byte rule; ICU is asked only for the rest.
template <typename Char>
bool is_ascii(std::basic_string_view<Char> text) {
  return std::all_of(text.begin(), text.end(),
                     [](Char c) { return static_cast<uint32_t>(c) < 0x80; });
}

}  // namespace

bool is_white_space(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

std::string_view trim_white_space(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t next = start;
    UChar32 c = next_code_point(text, next);
    if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
    start = next;
  }
  size_t end = text.size();
  while (end > start) {
    size_t begin = previous_start(text, end);
    if (begin == end) break;
    size_t probe = begin;
    UChar32 c = next_code_point(text, probe);
    if (!is_white_space(static_cast<char32_t>(c))) break;
    end = begin;
  }
  return text.substr(start, end - start);
}

bool contains_white_space(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    UChar32 c = next_code_point(text, i);
    if (c >= 0 && is_white_space(static_cast<char32_t>(c))) return true;
  }
  return false;
}

std::optional<std::u16string> to_utf16(std::string_view text) {
  if (is_ascii(text)) return std::u16string(text.begin(), text.end());
  std::u16string out(text.size(), u'\0');  // never more units than bytes
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
                       static_cast<int32_t>(text.size()), U_SENTINEL, nullptr, &status);
  if (U_FAILURE(status)) return std::nullopt;
  out.resize(static_cast<size_t>(length));
  return out;
}

std::string from_utf16(std::u16string_view text) {
  if (is_ascii(text)) {
    std::string out(text.size(), '\0');
    std::transform(text.begin(), text.end(), out.begin(),
                   [](char16_t c) { return static_cast<char>(c); });
    return out;
  }
  std::string out(text.size() * 3, '\0');  // never more than three bytes per unit
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
                     static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<size_t>(length));
  return out;
}

std::string to_upper_full(std::string_view text) {
  if (is_ascii(text)) {
    std::string upper(text);
    for (char& c : upper) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
  }
  std::optional<std::u16string> wide = to_utf16(text);
  if (!wide) wide = to_utf16(platform::utf8_lossy(text));
  std::u16string upper(wide->size() + 16, u'\0');
  for (;;) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = u_strToUpper(upper.data(), static_cast<int32_t>(upper.size()), wide->data(),
                                  static_cast<int32_t>(wide->size()), "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      upper.resize(static_cast<size_t>(length));
      continue;
    }
    if (U_FAILURE(status)) return std::string(text);
    upper.resize(static_cast<size_t>(length));
    return from_utf16(upper);
  }
}

std::string_view utf8_prefix(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t cut = limit;
  // Back over at most three continuation bytes to the sequence the cut falls in.
  size_t lead = cut;
  while (lead > 0 && cut - lead < 3 && (static_cast<uint8_t>(text[lead]) & 0xC0) == 0x80) --lead;
  if (lead < cut) {
    size_t after = lead;
    if (next_code_point(text, after) >= 0 && after > cut) cut = lead;
  }
  return text.substr(0, cut);
}

}  // namespace sandbox
