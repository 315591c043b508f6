#include "platform/random.hpp"

#include <sys/random.h>

#include <cerrno>

#include "platform/error.hpp"

namespace platform {

uint64_t os_random_u64() {
  uint64_t value = 0;
  auto* p = reinterpret_cast<unsigned char*>(&value);
  size_t done = 0;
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

}  // namespace platform
