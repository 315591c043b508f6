#pragma once

#include <string>
#include <string_view>

// Small text steps shared by rule parsing, matching, records and authority parsing. Texts
// are UTF-8; a byte that starts no valid character counts as a character of its own that
// is neither white space nor cased.
namespace sandbox {

// Without Unicode white space (the White_Space property) at both ends.
std::string_view trim_unicode_space(std::string_view text);

// Without every trailing ".".
std::string_view trim_trailing_dots(std::string_view text);

// True when the text holds only ASCII digits (or nothing).
bool is_ascii_digits(std::string_view text);

// True when a lower-case mapping would leave the text as it is; such hosts are matched
// without a copy.
bool is_lower_ascii(std::string_view text);

// The full Unicode lower-case mapping.
std::string to_lower_unicode(std::string_view text);

// A host reduced the way rules and records compare it: the part between a leading "["
// and the first "]" when both exist; otherwise, with exactly one ":" followed only by
// digits (or nothing), the part before that ":"; otherwise the text whole.
std::string_view strip_brackets_or_port(std::string_view host);

// False for a host holding a NUL or another control character: no name holds one, and a
// resolver might cut the name there and look up something else.
bool can_be_looked_up(std::string_view host);

}  // namespace sandbox
