#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "brisq/postings/doc_id_list.hpp"
#include "brisq/postings/posting_slot.hpp"
#include "platform/large_memory.hpp"

namespace brisq {

// Bytes charged to the memory estimate for adding one id to a list that held
// `held` ids: a new entry, an id that still fits inline, the move to a heap
// allocation of eight, and an id appended on the heap. The charge counts four
// ids inline, whatever a slot holds, so the spill points do not depend on it.
constexpr uint64_t posting_cost(uint32_t held) {
  if (held == 0) return 76;
  if (held < DocIdList::kInline) return 0;
  if (held == DocIdList::kInline) return 32;
  return 4;
}

// The zeroed slots of one table. A large array lies on huge pages (see
// platform::LargeMemory), so filling a fresh table does not fault on every 4 KiB.
// Owns the memory only: whoever fills the slots frees their lists.
class SlotArray {
 public:
  SlotArray() = default;
  // At least `capacity` slots: all that fit in the memory taken (whole huge pages).
  explicit SlotArray(size_t capacity)
      : memory_{capacity * sizeof(PostingSlot)}, capacity_{memory_.size() / sizeof(PostingSlot)} {}
  SlotArray(SlotArray&& other) noexcept { swap(other); }
  SlotArray& operator=(SlotArray&& other) noexcept {
    SlotArray(std::move(other)).swap(*this);
    return *this;
  }

  size_t capacity() const { return capacity_; }
  PostingSlot* get() const { return static_cast<PostingSlot*>(memory_.data()); }
  PostingSlot& operator[](size_t i) const { return get()[i]; }

  void swap(SlotArray& other) noexcept {
    memory_.swap(other.memory_);
    std::swap(capacity_, other.capacity_);
  }

 private:
  platform::LargeMemory memory_;
  size_t capacity_ = 0;
};

// Slot arrays of spilled maps, zeroed again, for the next map's tables: a table
// that grows takes the largest one kept, so it starts at the size the last map
// reached, in memory that is already faulted in. Keeps at most `keep` arrays; a
// leaf lock (taken under a shard's lock, never the other way round).
class SlotPool {
 public:
  explicit SlotPool(size_t keep) : keep_{keep} {}
  SlotPool(const SlotPool&) = delete;
  SlotPool& operator=(const SlotPool&) = delete;

  // The largest array kept if it has at least min_capacity slots, else an empty one.
  SlotArray take(size_t min_capacity);
  // Zeroes the first `used` slots of an array whose other slots are zero, and keeps
  // it, dropping the smallest when more than keep are held.
  void give(SlotArray array, size_t used);
  // Frees what is kept and keeps nothing from now on: once no map will grow again.
  void close();

 private:
  std::mutex mutex_;
  size_t keep_;
  // Guarded by mutex_.
  std::vector<SlotArray> arrays_;
};

// Posting entries sorted by hash ascending, in one owned array. Frees the lists
// still in it when it goes, and hands the array back to its pool, if it has one.
class SortedPostings {
 public:
  SortedPostings() = default;
  SortedPostings(SlotArray entries, size_t count, SlotPool* pool)
      : entries_{std::move(entries)}, count_{count}, pool_{pool} {}
  SortedPostings(SortedPostings&& other) noexcept { swap(other); }
  SortedPostings& operator=(SortedPostings&& other) noexcept {
    SortedPostings(std::move(other)).swap(*this);
    return *this;
  }
  ~SortedPostings();

  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  std::span<PostingSlot> entries() { return {entries_.get(), count_}; }

  void swap(SortedPostings& other) noexcept {
    entries_.swap(other.entries_);
    std::swap(count_, other.count_);
    std::swap(pool_, other.pool_);
  }

 private:
  SlotArray entries_;
  size_t count_ = 0;
  SlotPool* pool_ = nullptr;
};

// The posting map: open addressing with linear probing, keyed by the 32-bit
// hash, 16 bytes a slot (see PostingSlot). Grows into its pool's arrays when
// it has a pool.
class PostingTable {
 public:
  explicit PostingTable(SlotPool* pool = nullptr) : pool_{pool} {}
  PostingTable(PostingTable&& other) noexcept { swap(other); }
  PostingTable& operator=(PostingTable&& other) noexcept {
    PostingTable(std::move(other)).swap(*this);
    return *this;
  }
  PostingTable(const PostingTable&) = delete;
  PostingTable& operator=(const PostingTable&) = delete;
  ~PostingTable();

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t capacity() const { return capacity_; }

  // Where the table takes arrays from as it grows, and its sorted entries hand their
  // array back to; none by default.
  void recycle_into(SlotPool* pool) { pool_ = pool; }

  // The most entries the table is expected to hold: it grows by doubling until
  // the next size would hold more, and then to the size that holds them, not
  // twice that. More entries still fit; the table then grows on by doubling.
  void expect_at_most(size_t entries) { full_capacity_ = entries * 4 / 3 + 1; }

  // Appends doc_id to hash's list, creating the entry; returns the bytes charged.
  uint64_t add(uint32_t hash, uint32_t doc_id) {
    if ((size_ + 1) * 4 > capacity_ * 3) grow();
    PostingSlot& slot = slots_[slot_index(hash)];
    if (slot.empty()) {
      slot.hash = hash;
      ++size_;
    }
    uint64_t cost = posting_cost(slot.count);
    slot.push_back(doc_id);
    return cost;
  }

  // Starts loading hash's home slot; an add of it soon after finds it in cache.
  // Harmless on an empty table: a prefetch never faults, and the address is
  // formed as an integer.
  void prefetch(uint32_t hash) const {
    auto base = reinterpret_cast<uintptr_t>(slots_.get());
    __builtin_prefetch(reinterpret_cast<const void*>(base + home(hash) * sizeof(PostingSlot)));
  }

  // Starts loading where an add of hash will write in its heap list. Worth it once
  // the slot itself is in cache (after prefetch).
  void prefetch_ids(uint32_t hash) const {
    if (capacity_ == 0) return;
    const PostingSlot& slot = slots_[slot_index(hash)];
    if (slot.on_heap()) __builtin_prefetch(slot.end(), 1);
  }

  // Empties the table into its entries sorted by hash, in the table's own slot
  // array. The lists keep their order.
  SortedPostings into_sorted();

  void swap(PostingTable& other) noexcept {
    slots_.swap(other.slots_);
    std::swap(capacity_, other.capacity_);
    std::swap(size_, other.size_);
    std::swap(full_capacity_, other.full_capacity_);
    std::swap(pool_, other.pool_);
  }

 private:
  // Where hash's probe starts: Fibonacci hashing spreads any run of keys over 32
  // bits, scaled to the capacity (which need not be a power of two). 0 while empty.
  size_t home(uint32_t hash) const {
    uint64_t spread = (uint64_t{hash} * 0x9E3779B97F4A7C15ull) >> 32;
    return static_cast<size_t>((spread * capacity_) >> 32);
  }
  // The slot holding hash, or the free slot where it goes.
  size_t slot_index(uint32_t hash) const {
    for (size_t i = home(hash);; i = i + 1 == capacity_ ? 0 : i + 1) {
      const PostingSlot& slot = slots_[i];
      if (slot.empty() || slot.hash == hash) return i;
    }
  }

  void grow();

  SlotArray slots_;
  size_t capacity_ = 0;
  size_t size_ = 0;
  // See expect_at_most; 0 when not set.
  size_t full_capacity_ = 0;
  SlotPool* pool_ = nullptr;
};

}  // namespace brisq
