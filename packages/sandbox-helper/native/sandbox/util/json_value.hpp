#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// A JSON value as the sandbox holds it. Numbers keep the kind they were read as: an
// integer without sign, fraction or exponent that fits is unsigned, a negative one that
// fits is signed, every other number (-0 included) is a float.
namespace sandbox {

class JsonValue {
 public:
  using Array = std::vector<JsonValue>;
  // Entries of an object. A value read with JsonKeys::sorted (the generic value of a policy
  // file) holds unique keys in ascending byte order, the last of a repeated key winning;
  // one read with JsonKeys::as_written holds every entry in document order, repeats
  // included. The writer writes entries in the order held, so a record can be built in
  // the order its keys must appear.
  using Object = std::vector<std::pair<std::string, JsonValue>>;
  using Storage =
      std::variant<std::nullptr_t, bool, uint64_t, int64_t, double, std::string, Array, Object>;

  JsonValue() : value_(nullptr) {}
  JsonValue(std::nullptr_t) : value_(nullptr) {}
  JsonValue(bool b) : value_(b) {}
  JsonValue(uint64_t n) : value_(n) {}
  JsonValue(int64_t n) : value_(n) {}
  JsonValue(double d) : value_(d) {}
  JsonValue(std::string s) : value_(std::move(s)) {}
  JsonValue(const char* s) : value_(std::string(s)) {}
  JsonValue(Array a) : value_(std::move(a)) {}
  JsonValue(Object o) : value_(std::move(o)) {}

  const Storage& storage() const { return value_; }
  Storage& storage() { return value_; }

  bool is_null() const { return std::holds_alternative<std::nullptr_t>(value_); }
  const bool* as_bool() const { return std::get_if<bool>(&value_); }
  const std::string* as_string() const { return std::get_if<std::string>(&value_); }
  const Array* as_array() const { return std::get_if<Array>(&value_); }
  const Object* as_object() const { return std::get_if<Object>(&value_); }

  // The value of `key` in an object (the last entry of that key), or null when this is
  // not an object or has no such key.
  const JsonValue* find(std::string_view key) const;

  bool operator==(const JsonValue&) const = default;

 private:
  Storage value_;
};

// How a value shows in an "invalid type" message: null, boolean `true`, integer `7`,
// floating point `1.5`, string "text", sequence, map.
std::string describe_json(const JsonValue& value);

}  // namespace sandbox
