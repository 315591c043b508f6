#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Well-formed UTF-8, the one module every component uses: no overlong forms, no surrogates,
// nothing above U+10FFFF.
namespace platform {

// The length of the well-formed sequence at the start of `bytes`; 0 when there is none.
size_t utf8_sequence_length(std::string_view bytes);
// Whether `bytes` begins a well-formed sequence that ends before it is complete.
bool utf8_cut_off(std::string_view bytes);

bool is_utf8(std::string_view bytes);

// The bytes as UTF-8 text, each maximal subpart of an ill-formed sequence (the longest
// start of a well-formed sequence, or else one byte) replaced by one U+FFFD, as Unicode
// recommends: "E2 82 41" gives U+FFFD then "A", "ED A0 80" three U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The scalar value of the well-formed sequence of `length` bytes at the start of `bytes`
// (`length` as utf8_sequence_length gives it).
char32_t decode_utf8(std::string_view bytes, size_t length);
// The UTF-8 form of one scalar value.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace platform
