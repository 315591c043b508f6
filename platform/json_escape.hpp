#pragma once

#include <string>
#include <string_view>

// JSON string escapes for the programs' one-line outputs (result lines, records, messages).
namespace platform {

// Appends `text` as the content of a JSON string: `"` and `\` get a backslash; U+0008,
// U+0009, U+000A, U+000C, U+000D are \b \t \n \f \r; every other byte below 0x20 is
// \u00XX (lowercase hex); everything else ("/", DEL, non-ASCII bytes) goes unchanged.
void append_json_escaped(std::string& out, std::string_view text);

// The same escapes for the bytes below 0x20 only: `"` and `\` stay as they are. Keeps a
// message with line breaks in it on one line.
void append_escaping_controls(std::string& out, std::string_view text);

}  // namespace platform
