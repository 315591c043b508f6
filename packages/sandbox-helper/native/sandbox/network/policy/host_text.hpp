#pragma once

#include <string_view>

// The host steps shared by rule parsing, destinations and the resolver; the Unicode steps
// they take with them (white space, case) are util/unicode_text's.
namespace sandbox {

// Without every trailing ".".
std::string_view trim_trailing_dots(std::string_view text);

// A host reduced the way rules and records compare it: the part between a leading "["
// and the first "]" when both exist; otherwise, with exactly one ":" followed only by
// digits (or nothing), the part before that ":"; otherwise the text whole.
std::string_view strip_brackets_or_port(std::string_view host);

// False for a host holding a NUL or another control character: no name holds one, and a
// resolver might cut the name there and look up something else.
bool can_be_looked_up(std::string_view host);

}  // namespace sandbox
