#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/utf8.hpp"

// UTF-8 as the sandbox checks it: well-formed sequences only (no overlong forms, no
// surrogates, nothing above U+10FFFF).
namespace sandbox {

using platform::is_utf8;
using platform::utf8_sequence_length;

// The scalar value of the well-formed sequence of `length` bytes at the start of `bytes`.
char32_t decode_utf8(std::string_view bytes, size_t length);

// The UTF-8 form of one scalar value.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace sandbox
