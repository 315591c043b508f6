/*
 * write_all_at loops over pwrite, moving the span and the offset forward by each count written and
 * retrying after an interrupting signal.
 */
#include "platform/positioned_write.hpp"

#include <unistd.h>

#include <cerrno>
#include <limits>

namespace platform {

Status write_all_at(int fd, std::span<const std::byte> bytes, uint64_t offset) {
  while (!bytes.empty()) {
    // off_t is signed: an offset past its range would turn negative.
    if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return fail_os(EINVAL);
    ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_last_os();
    }
    // A zero-byte write for a non-empty span would repeat forever, so it fails as EIO.
    if (n == 0) return fail_os(EIO);
    bytes = bytes.subspan(static_cast<size_t>(n));
    offset += static_cast<uint64_t>(n);
  }
  return {};
}

}  // namespace platform
