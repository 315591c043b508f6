#pragma once

#include <cstdint>
#include <string_view>

#include "platform/error.hpp"

namespace sandbox {

// A port as the standard integer reading takes it: one optional "+", then decimal digits,
// read left to right, so an overflow is reported before a later bad character. Errors:
// "cannot parse integer from empty string", "invalid digit found in string", "number too
// large to fit in target type" (above 65535).
platform::Result<uint16_t> parse_port_number(std::string_view text);

}  // namespace sandbox
