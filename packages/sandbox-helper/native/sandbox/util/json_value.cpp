/*
 * Looks up object keys and turns a value into the short text used in invalid-type errors,
 * formatting floats and strings through the writer.
 */
#include "packages/sandbox-helper/native/sandbox/util/json_value.hpp"

#include <fmt/format.h>

#include "packages/sandbox-helper/native/sandbox/util/json_writer.hpp"

namespace sandbox {

const JsonValue* JsonValue::find(std::string_view key) const {
  const JsonValue* found = nullptr;
  // Every entry is scanned so that, in an object read as written with a repeated key, the last
  // entry wins.
  if (auto* object = as_object()) {
    for (auto& [k, v] : *object) {
      if (k == key) found = &v;
    }
  }
  return found;
}

std::string describe_json(const JsonValue& value) {
  const auto& v = value.storage();
  if (value.is_null()) return "null";
  if (auto* b = std::get_if<bool>(&v)) return fmt::format("boolean `{}`", *b);
  if (auto* u = std::get_if<uint64_t>(&v)) return fmt::format("integer `{}`", *u);
  if (auto* i = std::get_if<int64_t>(&v)) return fmt::format("integer `{}`", *i);
  if (auto* d = std::get_if<double>(&v))
    return fmt::format("floating point `{}`", format_json_float(*d));
  if (auto* s = std::get_if<std::string>(&v)) {
    std::string out = "string ";
    append_json_string(out, *s);
    return out;
  }
  // Only arrays and objects remain at this point.
  return value.as_array() ? "sequence" : "map";
}

}  // namespace sandbox
