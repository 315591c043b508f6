/*
 * Turns a JsonValue into compact JSON text by visiting its variant and recursing into arrays and
 * objects. Strings go through the UTF-8 check and the escaper, and floats through
 * format_json_float. format_json_float takes the shortest round-trip digits from to_chars in
 * scientific form and lays them out either positionally or with an exponent.
 */
#include "packages/sandbox-helper/native/sandbox/util/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

#include "platform/error.hpp"
#include "platform/json_escape.hpp"
#include "platform/utf8.hpp"

namespace sandbox {

std::string format_json_float(double value) {
  if (!std::isfinite(value)) return "null";
  std::string out = std::signbit(value) ? "-" : "";
  // Both zeros end here, with the sign already taken from signbit, so -0.0 gives "-0.0".
  if (value == 0) return out + "0.0";
  // Shortest round-trip digits as d.ddde±X, then laid out by the exponent.
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                 std::chars_format::scientific);
  if (ec != std::errc()) platform::fatal("to_chars failed on a finite double");
  std::string_view text(buffer, static_cast<size_t>(end - buffer));
  // to_chars gives forms like "1.25e+01": the digits lose their point (125) and atoi reads the
  // signed exponent (1).
  size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  if (exponent >= -5 && exponent <= 15) {
    // 1e-05 gives "0.", four zeros, then "1": 0.00001.
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<size_t>(-exponent - 1), '0');
      out += digits;
    } else if (digits.size() <= static_cast<size_t>(exponent) + 1) {
      out += digits;
      out.append(static_cast<size_t>(exponent) + 1 - digits.size(), '0');
      out += ".0";
    } else {
      out += digits.substr(0, static_cast<size_t>(exponent) + 1);
      out += '.';
      out += digits.substr(static_cast<size_t>(exponent) + 1);
    }
    return out;
  }
  // Outside -5..15: one digit, the rest after a point if any, then an unpadded signed exponent, as
  // in 1e+16 or 1.8446744073709552e+19.
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out += digits.substr(1);
  }
  out += exponent < 0 ? "e-" : "e+";
  out += std::to_string(std::abs(exponent));
  return out;
}

namespace {

// JSON text is UTF-8: bytes that are not (a client's, a path's) go out as U+FFFD.
void append_escaped_utf8(std::string& out, std::string_view text) {
  if (platform::is_utf8(text)) {
    platform::append_json_escaped(out, text);
  } else {
    platform::append_json_escaped(out, platform::utf8_lossy(text));
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  append_escaped_utf8(out, text);
  out += '"';
}

std::string json_escape(std::string_view text) {
  std::string out;
  append_escaped_utf8(out, text);
  return out;
}

void append_json(std::string& out, const JsonValue& value) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          out += "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, uint64_t> || std::is_same_v<T, int64_t>) {
          out += std::to_string(v);
        } else if constexpr (std::is_same_v<T, double>) {
          out += format_json_float(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          append_json_string(out, v);
        } else if constexpr (std::is_same_v<T, JsonValue::Array>) {
          out += '[';
          for (size_t i = 0; i < v.size(); ++i) {
            if (i > 0) out += ',';
            append_json(out, v[i]);
          }
          out += ']';
        } else {
          // Entries are written in the order held, each key as an escaped JSON string.
          out += '{';
          for (size_t i = 0; i < v.size(); ++i) {
            if (i > 0) out += ',';
            append_json_string(out, v[i].first);
            out += ':';
            append_json(out, v[i].second);
          }
          out += '}';
        }
      },
      value.storage());
}

std::string write_json(const JsonValue& value) {
  std::string out;
  append_json(out, value);
  return out;
}

}  // namespace sandbox
