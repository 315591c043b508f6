#pragma once

#include <cstddef>

// Zero-filled memory for one large array. From 2 MiB on it comes straight from the
// system, aligned to 2 MiB, with the kernel asked to back it with huge pages: a table
// of millions of slots then costs one page fault per 2 MiB instead of one per 4 KiB.
namespace platform {

class LargeMemory {
 public:
  // Stops the process when the system has no memory left.
  explicit LargeMemory(size_t bytes);
  LargeMemory() = default;
  LargeMemory(LargeMemory&& other) noexcept { swap(other); }
  LargeMemory& operator=(LargeMemory&& other) noexcept {
    LargeMemory(static_cast<LargeMemory&&>(other)).swap(*this);
    return *this;
  }
  LargeMemory(const LargeMemory&) = delete;
  LargeMemory& operator=(const LargeMemory&) = delete;
  ~LargeMemory();

  void* data() const { return data_; }
  size_t size() const { return size_; }

  void swap(LargeMemory& other) noexcept;

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
  bool mapped_ = false;
};

}  // namespace platform
