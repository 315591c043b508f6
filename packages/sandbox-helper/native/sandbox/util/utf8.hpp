#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// UTF-8 as the sandbox checks it: well-formed sequences only (no overlong forms, no
// surrogates, nothing above U+10FFFF).
namespace sandbox {

// The length of the well-formed sequence at the start of `bytes`, or 0 when it is not one.
size_t utf8_sequence_length(std::string_view bytes);

bool is_utf8(std::string_view bytes);

// The scalar value of the well-formed sequence of `length` bytes at the start of `bytes`.
char32_t decode_utf8(std::string_view bytes, size_t length);

// The UTF-8 form of one scalar value.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace sandbox
