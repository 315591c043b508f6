/*
 * Seeds come from getrandom, and each thread turns its seed into fast numbers. A thread's state is
 * seeded on its first draw, then advanced by a fixed step and mixed on each call. random_below
 * narrows those numbers to a range by rejection, and reseed_random replaces the calling thread's
 * state.
 */
#include "platform/random.hpp"

#include <sys/random.h>

#include <cerrno>

#include "platform/error.hpp"

namespace platform {

uint64_t os_random_u64() {
  uint64_t value = 0;
  auto* p = reinterpret_cast<unsigned char*>(&value);
  size_t done = 0;
  // getrandom may fill fewer bytes than asked, so the loop asks again for the rest. An interrupted
  // call is retried; any other failure ends the process.
  while (done < sizeof value) {
    ssize_t n = ::getrandom(p + done, sizeof value - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      fatal("getrandom failed: " + os_error_text(errno));
    }
    done += static_cast<size_t>(n);
  }
  return value;
}

namespace {

uint64_t& random_state() {
  // Each thread gets its own state, seeded on its first use, so threads never share it or race on
  // it.
  thread_local uint64_t state = os_random_u64();
  return state;
}

}  // namespace

uint64_t random_u64() {
  uint64_t z = (random_state() += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

uint32_t random_below(uint32_t bound) {
  // Rejects the top partial range, so every value is equally likely.
  uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
  for (;;) {
    uint64_t value = random_u64();
    if (value < limit) return static_cast<uint32_t>(value % bound);
  }
}

void reseed_random() {
  random_state() = os_random_u64();
}

}  // namespace platform
