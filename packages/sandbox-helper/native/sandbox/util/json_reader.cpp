/*
 * Parses JSON text held in a string_view with a byte cursor pos_ and a stack first_ holding one
 * flag per open array or object. Callers either pull a document token by token or read whole
 * values through read_value_at. To pull tokens, they peek at a bracket, call begin_object or
 * begin_array, then loop on next_key or next_element until the close is reported. read_value_at
 * drives those same methods recursively. Errors are built by error or error_at from the cursor,
 * and most failing paths take the offending byte first so the reported column lands just after it.
 */
#include "packages/sandbox-helper/native/sandbox/util/json_reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "packages/sandbox-helper/native/sandbox/util/ascii.hpp"
#include "platform/utf8.hpp"

namespace sandbox {
namespace {

using platform::fail;
using platform::Result;
using platform::Status;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Unique keys in ascending byte order; of a repeated key the last value stays.
void sort_keys(JsonValue::Object& object) {
  // A stable sort keeps equal keys in document order, so the last one written ends its run and the
  // loop keeps it: {"b":1,"a":2,"b":3} sorts to a:2, b:1, b:3 and ends as a:2, b:3.
  std::stable_sort(object.begin(), object.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  size_t kept = 0;
  for (size_t i = 0; i < object.size(); ++i) {
    if (kept > 0 && object[kept - 1].first == object[i].first) {
      object[kept - 1].second = std::move(object[i].second);
    } else {
      // An entry already in place is not moved onto itself.
      if (kept != i) object[kept] = std::move(object[i]);
      ++kept;
    }
  }
  object.resize(kept);
}

}  // namespace

// The cursor is advanced past white space as a side effect, so after a call it sits on the byte
// returned and callers take that byte with ++pos_.
std::optional<char> JsonReader::peek() {
  while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
  if (pos_ == text_.size()) return std::nullopt;
  return text_[pos_];
}

platform::Error JsonReader::error_at(size_t end, std::string_view message) const {
  std::string_view read = text_.substr(0, end);
  size_t line = 1 + static_cast<size_t>(std::count(read.begin(), read.end(), '\n'));
  size_t line_start = read.rfind('\n');
  size_t column = line_start == std::string_view::npos ? end : end - line_start - 1;
  return platform::Error(fmt::format("{} at line {} column {}", message, line, column));
}

platform::Error JsonReader::invalid_type(std::string_view expected) {
  auto c = peek();
  std::string found;
  if (!c) return error("EOF while parsing a value");
  // A container is not read: only its bracket is taken, with no level opened, so "[1]" reports
  // column 1. A scalar is read in full to describe it, placing the error after it, as column 2 for
  // "42".
  if (*c == '[' || *c == '{') {
    ++pos_;
    found = *c == '[' ? "sequence" : "map";
  } else {
    auto value = read_value_at(JsonKeys::sorted);
    if (!value) return std::move(value.error());
    found = describe_json(*value);
  }
  return error(fmt::format("invalid type: {}, expected {}", found, expected));
}

Result<JsonValue> JsonReader::read_value(JsonKeys keys) {
  return read_value_at(keys);
}

Status JsonReader::skip_value() {
  TRY(read_value_at(JsonKeys::as_written));
  return {};
}

Result<std::string> JsonReader::read_string(std::string_view expected) {
  // The optional compared with '"' is unequal at end of text, so EOF goes to invalid_type, which
  // reports it as EOF while parsing a value.
  if (peek() != '"') return fail(invalid_type(expected));
  return string_token();
}

Result<bool> JsonReader::read_bool(std::string_view expected) {
  auto c = peek();
  if (c == 't') {
    TRY(literal("true"));
    return true;
  }
  if (c == 'f') {
    TRY(literal("false"));
    return false;
  }
  return fail(invalid_type(expected));
}

Status JsonReader::enter() {
  // With one flag per open level, 127 levels are allowed and the 128th fails; begin_object and
  // begin_array take the bracket first, so 128 "[" in a row fail at column 128.
  if (first_.size() >= static_cast<size_t>(kMaxDepth))
    return fail(error("recursion limit exceeded"));
  first_.push_back(true);
  return {};
}

Status JsonReader::begin_object() {
  ++pos_;
  return enter();
}

Status JsonReader::begin_array() {
  ++pos_;
  return enter();
}

Result<std::optional<std::string>> JsonReader::next_key() {
  auto c = peek();
  if (!c) return fail(error("EOF while parsing an object"));
  // A "}" closes the object whatever the flag, covering both "{}" and the end after a value, and
  // drops its level.
  if (*c == '}') {
    ++pos_;
    first_.pop_back();
    return std::nullopt;
  }
  // After the first key a "," must come; the byte is taken before the check, so {"a":1 "b":2}
  // fails at column 8. A "}" straight after the comma is a trailing comma.
  if (!first_.back()) {
    ++pos_;
    if (*c != ',') return fail(error("expected `,` or `}`"));
    c = peek();
    if (!c) return fail(error("EOF while parsing a value"));
    if (*c == '}') {
      ++pos_;
      return fail(error("trailing comma"));
    }
  }
  first_.back() = false;
  if (*c != '"') {
    ++pos_;
    return fail(error("key must be a string"));
  }
  std::string key = TRY(string_token());
  c = peek();
  if (!c) return fail(error("EOF while parsing an object"));
  // The byte after the key and any white space is taken and must be ":", so {"a" 1} fails at
  // column 6.
  ++pos_;
  if (*c != ':') return fail(error("expected `:`"));
  return key;
}

Result<bool> JsonReader::next_element() {
  auto c = peek();
  if (!c) return fail(error("EOF while parsing a list"));
  if (*c == ']') {
    ++pos_;
    first_.pop_back();
    return false;
  }
  // Same comma rule as next_key with "]": "[1 2]" fails at column 4 and "[1,]" is a trailing
  // comma.
  if (!first_.back()) {
    ++pos_;
    if (*c != ',') return fail(error("expected `,` or `]`"));
    c = peek();
    if (!c) return fail(error("EOF while parsing a value"));
    if (*c == ']') {
      ++pos_;
      return fail(error("trailing comma"));
    }
  }
  first_.back() = false;
  return true;
}

Status JsonReader::finish() {
  // The first byte after the value other than white space is taken and rejected, so "{} x" gives
  // column 4.
  if (peek()) {
    ++pos_;
    return fail(error("trailing characters"));
  }
  return {};
}

Result<JsonValue> JsonReader::read_value_at(JsonKeys keys) {
  auto c = peek();
  if (!c) return fail(error("EOF while parsing a value"));
  switch (*c) {
    case 'n':
      TRY(literal("null"));
      return JsonValue(nullptr);
    case 't':
      TRY(literal("true"));
      return JsonValue(true);
    case 'f':
      TRY(literal("false"));
      return JsonValue(false);
    case '"':
      return JsonValue(TRY(string_token()));
    // Recursion stays shallow because enter refuses the 128th level before any deeper call.
    case '[': {
      TRY(begin_array());
      JsonValue::Array array;
      while (TRY(next_element())) array.push_back(TRY(read_value_at(keys)));
      return JsonValue(std::move(array));
    }
    case '{': {
      TRY(begin_object());
      JsonValue::Object object;
      while (auto key = TRY(next_key())) {
        JsonValue value = TRY(read_value_at(keys));
        object.emplace_back(std::move(*key), std::move(value));
      }
      // The key mode is passed down, so every nested object of a sorted read is sorted as it
      // closes.
      if (keys == JsonKeys::sorted) sort_keys(object);
      return JsonValue(std::move(object));
    }
    default:
      // Any other first byte, a byte-order mark or "+" included, is taken and rejected, giving
      // column 1 at the start of a document.
      if (*c == '-' || is_ascii_digit(*c)) return number_token();
      ++pos_;
      return fail(error("expected value"));
  }
}

Status JsonReader::literal(std::string_view word) {
  // Each byte is taken before its comparison, so "nul!" fails at column 4; text ending mid-word is
  // EOF, as for "tru".
  for (char expected : word) {
    if (pos_ == text_.size()) return fail(error("EOF while parsing a value"));
    if (text_[pos_++] != expected) return fail(error("expected ident"));
  }
  return {};
}

Result<std::string> JsonReader::string_token() {
  ++pos_;  // the opening quotation mark
  std::string out;
  auto hex4 = [&]() -> Result<char32_t> {
    char32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      if (pos_ == text_.size()) return fail(error("EOF while parsing a string"));
      int digit = hex_digit_value(text_[pos_++]);
      if (digit < 0) return fail(error("invalid escape"));
      value = value * 16 + static_cast<char32_t>(digit);
    }
    return value;
  };
  while (true) {
    size_t start = pos_;
    // Plain ASCII is copied in runs; a run stops at a quote, a backslash, a control byte or any
    // byte from 0x80 up.
    while (pos_ < text_.size()) {
      auto b = static_cast<uint8_t>(text_[pos_]);
      if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) break;
      ++pos_;
    }
    out.append(text_.substr(start, pos_ - start));
    if (pos_ == text_.size()) return fail(error("EOF while parsing a string"));
    auto b = static_cast<uint8_t>(text_[pos_]);
    if (b == '"') {
      ++pos_;
      return out;
    }
    if (b < 0x20) {
      ++pos_;
      return fail(error("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    // A non-ASCII byte must start a complete valid UTF-8 sequence, copied unchanged; the tests
    // show overlong, surrogate, too-large and cut-short sequences fail just after their first
    // byte.
    if (b >= 0x80) {
      size_t length = platform::utf8_sequence_length(text_.substr(pos_));
      if (length == 0) {
        ++pos_;
        return fail(error("invalid UTF-8 in string"));
      }
      out.append(text_.substr(pos_, length));
      pos_ += length;
      continue;
    }
    ++pos_;  // the backslash
    if (pos_ == text_.size()) return fail(error("EOF while parsing a string"));
    switch (char escape = text_[pos_++]) {
      case '"':
      case '\\':
      case '/':
        out += escape;
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        char32_t unit = TRY(hex4());
        // A trailing surrogate is refused after its four digits unless it completes a pair below.
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
          return fail(error("lone trailing surrogate in hex escape"));
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          if (text_.substr(pos_, 2) != "\\u") {
            return fail(error("lone leading surrogate in hex escape"));
          }
          pos_ += 2;
          char32_t low = TRY(hex4());
          if (low < 0xDC00 || low > 0xDFFF) {
            return fail(error("lone leading surrogate in hex escape"));
          }
          unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        platform::append_utf8(out, unit);
        break;
      }
      default:
        return fail(error("invalid escape"));
    }
  }
}

Result<JsonValue> JsonReader::number_token() {
  size_t start = pos_;
  bool negative = text_[pos_] == '-';
  if (negative) ++pos_;
  auto digits = [&] {
    while (pos_ < text_.size() && is_ascii_digit(text_[pos_])) ++pos_;
  };
  // At least one digit must come next.
  auto need_digit = [&]() -> Status {
    if (pos_ == text_.size()) return fail(error("EOF while parsing a value"));
    if (!is_ascii_digit(text_[pos_])) {
      ++pos_;
      return fail(error("invalid number"));
    }
    return {};
  };
  TRY(need_digit());
  size_t integer_start = pos_;
  // A leading zero stands alone: "01" fails after taking the "1", at column 2.
  if (text_[pos_] == '0') {
    ++pos_;
    if (pos_ < text_.size() && is_ascii_digit(text_[pos_])) {
      ++pos_;
      return fail(error("invalid number"));
    }
  } else {
    digits();
  }
  size_t integer_end = pos_;
  bool is_float = false;
  // Fraction and exponent each need a digit: "1." hits EOF and "1.e5" fails at column 3.
  if (pos_ < text_.size() && text_[pos_] == '.') {
    is_float = true;
    ++pos_;
    TRY(need_digit());
    digits();
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    TRY(need_digit());
    digits();
  }
  // Only the digits after the sign are parsed; from_chars fails above 2^64 - 1, sending
  // 18446744073709551616 to the double path.
  if (!is_float) {
    uint64_t magnitude = 0;
    const char* first = text_.data() + integer_start;
    const char* last = text_.data() + integer_end;
    if (std::from_chars(first, last, magnitude).ec == std::errc()) {
      if (!negative) return JsonValue(magnitude);
      // Magnitudes 1 to 2^63 fit in int64_t; 0 - magnitude wraps in unsigned arithmetic, so 2^63
      // becomes INT64_MIN. Zero goes to the double path, so "-0" stays -0.0.
      if (magnitude != 0 && magnitude <= (uint64_t{1} << 63)) {
        return JsonValue(static_cast<int64_t>(0 - magnitude));
      }
    }
  }
  // strtod needs a terminated string, so the token with its sign is copied; an infinite result
  // fails at the token's end, column 5 for "1e400".
  std::string number(text_.substr(start, pos_ - start));
  double value = std::strtod(number.c_str(), nullptr);
  if (std::isinf(value)) return fail(error("number out of range"));
  return JsonValue(value);
}

}  // namespace sandbox
