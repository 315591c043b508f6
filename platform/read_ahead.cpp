/*
 * Opens the file only to give POSIX_FADV_WILLNEED for its whole length (offset 0, length 0),
 * ignoring any failure.
 */
#include "platform/read_ahead.hpp"

#include <fcntl.h>

#include "platform/files.hpp"

namespace platform {

void read_ahead(const std::filesystem::path& file) {
  auto fd = open_read(file);
  if (!fd) return;
  (void)::posix_fadvise(fd->get(), 0, 0, POSIX_FADV_WILLNEED);
}

}  // namespace platform
