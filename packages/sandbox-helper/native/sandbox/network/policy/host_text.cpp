#include "packages/sandbox-helper/native/sandbox/network/policy/host_text.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <vector>

#include "platform/utf8.hpp"

namespace sandbox {
namespace {

bool is_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');  // no call for ASCII
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

// The length of the white space character at the start of `text`, or 0.
std::size_t space_at(std::string_view text) {
  std::size_t length = platform::utf8_sequence_length(text);
  return length > 0 && is_space(platform::decode_utf8(text, length)) ? length : 0;
}

// The length of the white space character ending at `end`, or 0.
std::size_t space_before(std::string_view text, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<uint8_t>(text[start]) & 0xc0) == 0x80)
    --start;
  std::size_t length = space_at(text.substr(start, end - start));
  return length == end - start ? length : 0;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t length = space_at(text.substr(begin));
    if (length == 0) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t length = space_before(text, end);
    if (length == 0) break;
    end -= length;
  }
  return text.substr(begin, end - begin);
}

std::string_view trim_trailing_dots(std::string_view text) {
  while (text.ends_with('.')) text.remove_suffix(1);
  return text;
}

bool is_ascii_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_lower_ascii(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || static_cast<uint8_t>(c) >= 0x80;
  });
}

std::string to_lower_unicode(std::string_view text) {
  if (std::all_of(text.begin(), text.end(),
                  [](char c) { return static_cast<uint8_t>(c) < 0x80; })) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  // Character by character, so that a stray byte stays as it is.
  std::string out;
  std::vector<UChar> wide;
  std::size_t i = 0, size = text.size();
  while (i < size) {
    std::size_t start = i;
    if (platform::utf8_sequence_length(text.substr(i)) == 0) {
      out += text[i++];
      continue;
    }
    // Runs of valid characters go through ICU together (final sigma needs its context).
    std::size_t run_end = i;
    while (run_end < size) {
      std::size_t length = platform::utf8_sequence_length(text.substr(run_end));
      if (length == 0) break;
      run_end += length;
    }
    std::string_view run = text.substr(start, run_end - start);
    UErrorCode status = U_ZERO_ERROR;
    int32_t wide_length = 0;
    wide.resize(run.size() + 1);
    u_strFromUTF8(wide.data(), static_cast<int32_t>(wide.size()), &wide_length, run.data(),
                  static_cast<int32_t>(run.size()), &status);
    std::vector<UChar> lower(static_cast<std::size_t>(wide_length) * 3 + 1);
    status = U_ZERO_ERROR;
    int32_t lower_length = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()),
                                        wide.data(), wide_length, "", &status);
    std::string utf8(static_cast<std::size_t>(lower_length) * 3 + 1, '\0');
    int32_t utf8_length = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(utf8.data(), static_cast<int32_t>(utf8.size()), &utf8_length, lower.data(),
                lower_length, &status);
    utf8.resize(static_cast<std::size_t>(utf8_length));
    out += utf8;
    i = run_end;
  }
  return out;
}

std::string_view strip_brackets_or_port(std::string_view host) {
  if (host.starts_with('[')) {
    std::size_t close = host.find(']');
    if (close == std::string_view::npos) return host;
    return host.substr(1, close - 1);
  }
  std::size_t colon = host.find(':');
  if (colon != std::string_view::npos && host.find(':', colon + 1) == std::string_view::npos &&
      is_ascii_digits(host.substr(colon + 1)))
    return host.substr(0, colon);
  return host;
}

bool can_be_looked_up(std::string_view host) {
  return std::none_of(host.begin(), host.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7f;
  });
}

}  // namespace sandbox
