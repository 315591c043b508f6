#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/fd.hpp"

namespace platform {

// Writes one file through a buffer of fixed capacity: small writes gather in memory,
// one larger than the buffer goes straight to the file.
class BufferedWriter {
 public:
  BufferedWriter(Fd fd, size_t capacity);

  Status write(std::string_view bytes);
  Status write(std::span<const std::byte> bytes);
  // Writes what the buffer holds.
  Status flush();
  // Writes what the buffer holds, waits for the disk and closes the file.
  Status finish();
  // Writes what the buffer holds and hands the file over, not yet waited for.
  Result<Fd> release();

 private:
  Fd fd_;
  size_t capacity_;
  std::string buffer_;
};

}  // namespace platform
