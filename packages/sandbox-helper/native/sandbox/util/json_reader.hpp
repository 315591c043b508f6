#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packages/sandbox-helper/native/sandbox/util/json_value.hpp"
#include "platform/error.hpp"

// The strict JSON reader of the sandbox (RFC 8259, nothing more):
// - white space is blank, tab, line feed and carriage return only; a byte-order mark is not;
// - arrays and objects nest at most 127 levels, the outermost being the first;
// - strings are valid UTF-8 and hold no unescaped control character and no lone surrogate;
// - numbers follow the JSON grammar; one whose value is beyond a double is out of range;
// - after the document's value only white space may follow (`finish`).
//
// Every error reads "<message> at line L column C": L counts from 1, C is the number of
// bytes of line L read when the problem was found (0 before the first byte), e.g.
//   "expected `:` at line 2 column 9", "EOF while parsing a value at line 1 column 0".
//
// Typed readers pull the document token by token (begin_object / next_key, begin_array /
// next_element) and read whole values where they need them (read_value, skip_value).
namespace sandbox {

enum class JsonKeys { sorted, as_written };

class JsonReader {
 public:
  static constexpr int kMaxDepth = 127;

  explicit JsonReader(std::string_view text) : text_(text) {}

  // Skips white space; the next byte without taking it, or none at the end of the text.
  std::optional<char> peek();
  // Bytes read so far.
  size_t offset() const { return pos_; }

  // An error at the current position, or at the position after `end` bytes.
  platform::Error error(std::string_view message) const { return error_at(pos_, message); }
  platform::Error error_at(size_t end, std::string_view message) const;
  // "invalid type: <what is here>, expected <expected>". The value here is read to describe
  // it when it is a scalar; a syntax error met on the way is returned instead.
  platform::Error invalid_type(std::string_view expected);

  // One whole value.
  platform::Result<JsonValue> read_value(JsonKeys keys = JsonKeys::sorted);
  // One whole value, checked and dropped.
  platform::Status skip_value();
  // A string value; any other kind is an invalid-type error naming `expected`.
  platform::Result<std::string> read_string(std::string_view expected = "a string");
  platform::Result<bool> read_bool(std::string_view expected = "a boolean");

  // Takes "{" (one more level); the caller has checked that it is next.
  platform::Status begin_object();
  // The next key of the current object with its ":" taken, or none after the closing "}".
  platform::Result<std::optional<std::string>> next_key();
  // Takes "[" (one more level); the caller has checked that it is next.
  platform::Status begin_array();
  // True when another element of the current array follows (its "," taken); false after
  // the closing "]".
  platform::Result<bool> next_element();

  // Only white space may follow the document's value.
  platform::Status finish();

 private:
  platform::Status enter();
  platform::Result<std::string> string_token();
  platform::Result<JsonValue> number_token();
  platform::Status literal(std::string_view word);
  platform::Result<JsonValue> read_value_at(JsonKeys keys);

  std::string_view text_;
  size_t pos_ = 0;
  // One entry per open array or object: true until its first element or key is read.
  std::vector<bool> first_;
};

}  // namespace sandbox
