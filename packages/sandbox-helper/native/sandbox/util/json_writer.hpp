#pragma once

#include <string>
#include <string_view>

#include "packages/sandbox-helper/native/sandbox/util/json_value.hpp"

// Compact JSON: no white space and no line end anywhere; object entries in the order the
// value holds them.
// - Strings: `"` and `\` get a backslash; U+0008, U+0009, U+000A, U+000C, U+000D are \b \t
//   \n \f \r; every other character below U+0020 is \u00XX (lowercase hex); everything
//   else ("/", U+007F, non-ASCII) is written unchanged. Bytes that are not UTF-8 become
//   U+FFFD (each maximal ill-formed subpart one), so that every text written is UTF-8.
// - Integers in decimal; floats as the shortest digits that read back to the same double:
//   positional for a decimal exponent E of -5..15 (100.0, 0.00001, 12.5), otherwise
//   d[.ddd]e±E (1e+16, 1.5e-7); zero is 0.0 (-0.0); a value that is not finite is null.
namespace sandbox {

std::string write_json(const JsonValue& value);
void append_json(std::string& out, const JsonValue& value);
void append_json_string(std::string& out, std::string_view text);
// The escaped content of a string without its quotation marks, for one-line messages.
std::string json_escape(std::string_view text);
std::string format_json_float(double value);

}  // namespace sandbox
