#pragma once

#include <cstdint>

namespace platform {

// 64 bits from the operating system's random source (getrandom).
uint64_t os_random_u64();

}  // namespace platform
