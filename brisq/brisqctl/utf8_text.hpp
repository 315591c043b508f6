#pragma once

#include <string>
#include <string_view>

namespace brisqctl {

// Appends c; a control character (below 0x20) goes as its JSON escape (\b, \t, \n, \f,
// \r or \u00XX), so that a message or a result stays one line.
void append_escaping_controls(std::string& out, char c);

}  // namespace brisqctl
