#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Well-formed UTF-8, the one check every component uses: no overlong forms, no surrogates,
// nothing above U+10FFFF.
namespace platform {

// The length of the well-formed sequence at the start of `bytes`; 0 when there is none.
size_t utf8_sequence_length(std::string_view bytes);
// Whether `bytes` begins a well-formed sequence that ends before it is complete.
bool utf8_cut_off(std::string_view bytes);

bool is_utf8(std::string_view bytes);

// The bytes as UTF-8 text, each byte that starts no well-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace platform
