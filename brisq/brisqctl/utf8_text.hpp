#pragma once

#include <string>
#include <string_view>

namespace brisqctl {

// The bytes as UTF-8 text, each invalid sequence replaced by U+FFFD; how a path that
// is not text is shown in messages and in the result line.
std::string utf8_lossy(std::string_view bytes);

// Appends c; a control character (below 0x20) goes as its JSON escape (\b, \t, \n, \f,
// \r or \u00XX), so that a message or a result stays one line.
void append_escaping_controls(std::string& out, char c);

}  // namespace brisqctl
