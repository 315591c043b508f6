#pragma once

#include <chrono>
#include <string>

namespace sandbox {

// The time of a log record in RFC 3339, UTC: YYYY-MM-DDTHH:MM:SS, then a fraction only when
// the sub-second part is not zero (3 digits for whole milliseconds, else 6 for whole
// microseconds, else 9), then always "+00:00":
//   2026-03-01T08:15:02.123456700+00:00, 2026-03-01T08:15:02.250+00:00,
//   2026-03-01T08:15:02+00:00.
std::string record_timestamp(std::chrono::system_clock::time_point time);
std::string record_timestamp_now();

}  // namespace sandbox
