#pragma once

#include <chrono>
#include <string>

namespace sandbox {

// The HTTP date of RFC 9110 (IMF-fixdate): "Sun, 06 Nov 1994 08:49:37 GMT".
std::string http_date(std::chrono::system_clock::time_point when);

}  // namespace sandbox
