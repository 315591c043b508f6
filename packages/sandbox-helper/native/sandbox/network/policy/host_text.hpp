#pragma once

#include <optional>
#include <string>
#include <string_view>

// The host steps shared by rule parsing, destinations and the resolver; the Unicode steps
// they take with them (white space, case) are util/unicode_text's.
namespace sandbox {

// Without every trailing ".".
std::string_view trim_trailing_dots(std::string_view text);

// The one form in which rules and destinations compare a name, and in which a destination
// is looked up and recorded. An ASCII text is only lower-cased, so no ASCII name changes
// meaning; a text beyond ASCII becomes its IDNA A-labels (util's idna_to_ascii), what curl
// and browsers send for it, so "Bücher.test", its NFD spelling and "xn--bcher-kva.test" are
// one name (trailing dots the conversion leaves, from an ideographic full stop, dropped).
// Nothing when a text beyond ASCII does not convert, or converts to nothing.
std::optional<std::string> comparable_name(std::string_view text);

// A host reduced the way rules and records compare it: the part between a leading "["
// and the first "]" when both exist; otherwise, with exactly one ":" followed only by
// digits (or nothing), the part before that ":"; otherwise the text whole.
std::string_view strip_brackets_or_port(std::string_view host);

// False for a host holding a NUL or another control character: no name holds one, and a
// resolver might cut the name there and look up something else.
bool can_be_looked_up(std::string_view host);

}  // namespace sandbox
