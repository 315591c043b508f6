#include "platform/large_memory.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <utility>

#include "platform/error.hpp"

namespace platform {
namespace {

constexpr size_t kHugePage = size_t{2} << 20;

}  // namespace

LargeMemory::LargeMemory(size_t bytes) : size_{bytes} {
  if (bytes == 0) return;
  if (bytes < kHugePage) {
    data_ = std::calloc(1, bytes);
    if (data_ == nullptr) fatal("out of memory");
    return;
  }
  // Map a huge page more than asked, then give back what lies outside the aligned part.
  size_t length = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* mapped = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) fatal("out of memory");
  auto start = reinterpret_cast<uintptr_t>(mapped);
  uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
  if (aligned > start) ::munmap(mapped, aligned - start);
  uintptr_t end = start + length + kHugePage;
  if (end > aligned + length)
    ::munmap(reinterpret_cast<void*>(aligned + length), end - aligned - length);
  data_ = reinterpret_cast<void*>(aligned);
  size_ = length;
  mapped_ = true;
  // Only advice: without transparent huge pages the memory works as it is.
  (void)::madvise(data_, length, MADV_HUGEPAGE);
}

LargeMemory::~LargeMemory() {
  if (data_ == nullptr) return;
  if (mapped_) {
    ::munmap(data_, size_);
  } else {
    std::free(data_);
  }
}

void LargeMemory::swap(LargeMemory& other) noexcept {
  std::swap(data_, other.data_);
  std::swap(size_, other.size_);
  std::swap(mapped_, other.mapped_);
}

}  // namespace platform
