/*
 * map checks that the descriptor is a regular file, reserves its blocks with fallocate and then
 * maps it shared; release drops the resident pages of written ranges, and finish unmaps before
 * syncing and closing.
 */
#include "platform/mapped_output.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "platform/files.hpp"

namespace platform {

Result<std::optional<MappedOutput>> MappedOutput::map(Fd fd, uint64_t size) {
  if (size == 0) fatal("a mapped output file needs at least one byte");
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return fail_last_os();
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  int reserved;
  do {
    reserved = ::fallocate(fd.get(), 0, 0, static_cast<off_t>(size));
  } while (reserved != 0 && errno == EINTR);
  if (reserved != 0) {
    // A file system that cannot reserve blocks yields nothing rather than an error, so the caller
    // can fall back to ordinary writes.
    if (errno == EOPNOTSUPP || errno == ENOSYS) return std::nullopt;
    return fail_last_os();
  }
  void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  if (data == MAP_FAILED) return fail_last_os();
  return MappedOutput(std::move(fd), static_cast<std::byte*>(data), size);
}

MappedOutput::MappedOutput(MappedOutput&& other) noexcept
    : fd_{std::move(other.fd_)},
      data_{std::exchange(other.data_, nullptr)},
      size_{std::exchange(other.size_, 0)} {}

void MappedOutput::release(size_t offset, size_t length) const {
  // Each call makes every thread of the process drop its cached translations:
  // worth it for large pieces only.
  constexpr size_t kWorthReleasing = size_t{1} << 20;
  if (length < kWorthReleasing) return;
  static const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  auto begin = reinterpret_cast<uintptr_t>(data_ + offset);
  uintptr_t end = begin + length;
  // The range shrinks inward to whole pages so that no page holding bytes outside it is dropped;
  // with 4096-byte pages, offset 4000 and 1 MiB give 4096 up to 1048576.
  begin = (begin + page - 1) / page * page;
  end = end / page * page;
  // Only advice: on a shared file map the written pages stay in the page cache.
  if (begin < end) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

Status MappedOutput::finish() {
  // The fields are cleared after unmapping so that the destructor cannot unmap again, even when
  // the sync below fails.
  if (data_ != nullptr) ::munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
  TRY(sync(fd_.get()));
  fd_.reset();
  return {};
}

MappedOutput::~MappedOutput() {
  if (data_ != nullptr) ::munmap(data_, size_);
}

}  // namespace platform
