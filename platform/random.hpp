#pragma once

#include <cstdint>

namespace platform {

// 64 bits from the operating system's random source (getrandom).
uint64_t os_random_u64();

// Fast numbers for picking names, never for secrets: a splitmix64 private to each thread,
// seeded from os_random_u64().
uint64_t random_u64();
// Uniform in [0, bound), bound > 0.
uint32_t random_below(uint32_t bound);
// A fresh seed for this thread, for when names keep colliding with another process's.
void reseed_random();

}  // namespace platform
