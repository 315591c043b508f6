#pragma once

#include <string>
#include <string_view>

namespace sandbox {

// A text made safe for one-line messages and records: every character other than an ASCII
// letter, digit, "-", ".", "_" or "*" becomes one "_" (whatever its length in UTF-8; a byte
// that starts no valid sequence counts as one character); an empty text gives "_".
std::string sanitize_label(std::string_view text);

}  // namespace sandbox
