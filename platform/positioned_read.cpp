/*
 * read_at makes one pread and retries only on EINTR; read_exact_at loops over it, moving the
 * buffer and the offset forward together.
 */
#include "platform/positioned_read.hpp"

#include <unistd.h>

#include <cerrno>
#include <limits>

namespace platform {

Result<size_t> read_at(int fd, std::span<uint8_t> bytes, uint64_t offset) {
  // off_t is signed: an offset past its range would turn negative.
  if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return fail_os(EINVAL);
  for (;;) {
    ssize_t n = ::pread(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return fail_last_os();
  }
}

Status read_exact_at(int fd, std::span<uint8_t> bytes, uint64_t offset) {
  size_t done = 0;
  while (done < bytes.size()) {
    size_t n = TRY(read_at(fd, bytes.subspan(done), offset + done));
    // A zero-byte read before the buffer is full means the file ended; without this check the loop
    // would never end.
    if (n == 0) return fail("failed to fill whole buffer");
    done += n;
  }
  return {};
}

}  // namespace platform
