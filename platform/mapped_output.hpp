#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "platform/error.hpp"
#include "platform/fd.hpp"

namespace platform {

// A new file filled through a shared memory map, so that several threads can write
// their own parts of it at once: write() to one file goes one thread at a time
// through the file's lock. The file gets its whole size and its disk blocks up
// front, so a full disk is an error here, never a fault while the map is written.
class MappedOutput {
 public:
  // Gives the file (from create_truncate_read_write: a map needs both) `size` bytes
  // (at least 1) and maps them. Nothing when the file is not a regular file or its
  // file system cannot reserve blocks: write it the ordinary way then.
  static Result<std::optional<MappedOutput>> map(Fd fd, uint64_t size);

  MappedOutput(MappedOutput&& other) noexcept;
  MappedOutput& operator=(MappedOutput&& other) = delete;
  MappedOutput(const MappedOutput&) = delete;
  MappedOutput& operator=(const MappedOutput&) = delete;
  // Unmaps; the bytes are in the file from the moment they are written.
  ~MappedOutput();

  std::span<std::byte> bytes() const { return {data_, size_}; }
  // Lets the process's memory go of the whole pages within length bytes from offset,
  // once they are written: the bytes stay in the file, and a large file being filled
  // does not count in full towards the process's resident size. Pieces under 1 MiB
  // are kept. Safe beside writes to other parts of the map.
  void release(size_t offset, size_t length) const;
  // Unmaps, waits until the file is on the disk and closes it.
  Status finish();

 private:
  MappedOutput(Fd fd, std::byte* data, size_t size)
      : fd_{std::move(fd)}, data_{data}, size_{size} {}

  Fd fd_;
  std::byte* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace platform
