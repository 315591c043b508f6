#include "packages/sandbox-helper/native/sandbox/util/unicode_text.hpp"

#include <unicode/bytestream.h>
#include <unicode/idna.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "packages/sandbox-helper/native/sandbox/util/ascii.hpp"
#include "platform/error.hpp"
#include "platform/utf8.hpp"

namespace sandbox {
namespace {

// Names, values, hosts and hand-shake lines are nearly always ASCII (is_ascii), where each
// conversion and case mapping below is the identity or a byte rule; ICU is asked only for
// the rest.

// The length of the White_Space character that ends at `end`, or 0.
size_t white_space_before(std::string_view text, size_t end) {
  size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<uint8_t>(text[start]) & 0xC0) == 0x80)
    --start;
  size_t length = white_space_at(text.substr(start, end - start));
  return length == end - start ? length : 0;
}

enum class CaseMapping { lower, upper };

// ICU's full mapping of a run of well-formed characters, taken whole so that the mapping
// sees each character's context (a final sigma); the run unchanged when ICU fails.
std::string map_run(std::string_view run, CaseMapping mapping) {
  std::u16string wide = *to_utf16(run);
  auto map = mapping == CaseMapping::lower ? u_strToLower : u_strToUpper;
  std::u16string mapped(wide.size() + 16, u'\0');
  for (;;) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = map(mapped.data(), static_cast<int32_t>(mapped.size()), wide.data(),
                         static_cast<int32_t>(wide.size()), "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      mapped.resize(static_cast<size_t>(length));
      continue;
    }
    if (U_FAILURE(status)) return std::string(run);
    mapped.resize(static_cast<size_t>(length));
    return from_utf16(mapped);
  }
}

// Stray bytes between the runs stay as they are.
std::string map_case(std::string_view text, CaseMapping mapping) {
  if (is_ascii(text)) return mapping == CaseMapping::lower ? ascii_lower(text) : ascii_upper(text);
  std::string out;
  for (size_t i = 0; i < text.size();) {
    size_t end = i;
    while (end < text.size()) {
      size_t length = platform::utf8_sequence_length(text.substr(end));
      if (length == 0) break;
      end += length;
    }
    if (end == i) {
      out += text[i++];
      continue;
    }
    out += map_run(text.substr(i, end - i), mapping);
    i = end;
  }
  return out;
}

// One converter for the process: ICU's instance is immutable and may be used from any thread.
const icu::IDNA& uts46() {
  static const std::unique_ptr<const icu::IDNA> idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<const icu::IDNA> made(icu::IDNA::createUTS46Instance(
        UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, status));
    if (U_FAILURE(status))
      platform::fatal(std::string("ICU's IDNA converter: ") + u_errorName(status));
    return made;
  }();
  return *idna;
}

}  // namespace

bool is_white_space_beyond_ascii(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

size_t white_space_at(std::string_view text) {
  size_t length = platform::utf8_sequence_length(text);
  return length > 0 && is_white_space(platform::decode_utf8(text, length)) ? length : 0;
}

std::string_view trim_white_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t length = white_space_at(text.substr(begin));
    if (length == 0) break;
    begin += length;
  }
  size_t end = text.size();
  while (end > begin) {
    size_t length = white_space_before(text, end);
    if (length == 0) break;
    end -= length;
  }
  return text.substr(begin, end - begin);
}

bool contains_white_space(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    if (static_cast<uint8_t>(text[i]) < 0x80) {  // no decoding for ASCII
      if (is_white_space(static_cast<char32_t>(text[i++]))) return true;
      continue;
    }
    if (white_space_at(text.substr(i)) > 0) return true;
    i += std::max<size_t>(platform::utf8_sequence_length(text.substr(i)), 1);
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

std::string to_lower_full(std::string_view text) {
  return map_case(text, CaseMapping::lower);
}

std::string to_upper_full(std::string_view text) {
  if (platform::is_utf8(text)) return map_case(text, CaseMapping::upper);
  return map_case(platform::utf8_lossy(text), CaseMapping::upper);
}

std::optional<std::string> idna_to_ascii(std::string_view name) {
  std::string out;
  icu::StringByteSink<std::string> sink(&out);
  icu::IDNAInfo info;
  UErrorCode status = U_ZERO_ERROR;
  uts46().nameToASCII_UTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())), sink,
                           info, status);
  if (U_FAILURE(status) || info.hasErrors() || !is_ascii(std::string_view(out)))
    return std::nullopt;
  return out;
}

std::string_view utf8_prefix(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t cut = limit;
  // Back over at most three continuation bytes to the sequence the cut falls in.
  size_t lead = cut;
  while (lead > 0 && cut - lead < 3 && (static_cast<uint8_t>(text[lead]) & 0xC0) == 0x80) --lead;
  if (lead < cut && lead + platform::utf8_sequence_length(text.substr(lead)) > cut) cut = lead;
  return text.substr(0, cut);
}

}  // namespace sandbox
