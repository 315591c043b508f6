/*
 * map_read maps a whole file read-only at its size when fstat ran; the moves hand the mapping over
 * and leave the source empty, and reset unmaps at most once.
 */
#include "platform/mmap.hpp"

#include <sys/mman.h>
#include <sys/stat.h>

#include <utility>

namespace platform {

Result<MappedFile> MappedFile::map_read(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail_last_os();
  if (st.st_size == 0) return MappedFile();
  auto size = static_cast<size_t>(st.st_size);
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) return fail_last_os();
  return MappedFile(static_cast<const uint8_t*>(data), size);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_{std::exchange(other.data_, nullptr)}, size_{std::exchange(other.size_, 0)} {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    // The held mapping is released before taking over, so assigning over a mapped object does not
    // leak it; the self check keeps it from unmapping its own data.
    reset();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

MappedFile::~MappedFile() {
  reset();
}

void MappedFile::reset() {
  if (data_ != nullptr) ::munmap(const_cast<uint8_t*>(data_), size_);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace platform
