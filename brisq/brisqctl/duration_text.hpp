#pragma once

#include <chrono>
#include <string>

namespace brisqctl {

// A duration in its largest whole unit with the fraction trimmed of trailing zeros:
// "2.5s", "731.2ms", "15.04µs", "0ns". Negative durations count as zero.
std::string duration_text(std::chrono::nanoseconds elapsed);

}  // namespace brisqctl
