#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

#include "brisq/postings/doc_id_list.hpp"
#include "platform/large_memory.hpp"

namespace brisq {

// Bytes charged to the memory estimate for adding one id to a list that held
// `held` ids: a new entry, an id that still fits inline, the move to a heap
// allocation of eight, and an id appended on the heap.
constexpr uint64_t posting_cost(uint32_t held) {
  if (held == 0) return 76;
  if (held < DocIdList::kInline) return 0;
  if (held == DocIdList::kInline) return 32;
  return 4;
}

// The slots of one table, empty lists to begin with. A large array lies on huge
// pages (see platform::LargeMemory), so filling a fresh table does not fault on
// every 4 KiB.
class SlotArray {
 public:
  SlotArray() = default;
  explicit SlotArray(size_t capacity)
      : memory_{capacity * sizeof(PostingList)}, capacity_{capacity} {
    for (size_t i = 0; i < capacity; ++i) new (get() + i) PostingList();
  }
  SlotArray(SlotArray&& other) noexcept { swap(other); }
  SlotArray& operator=(SlotArray&& other) noexcept {
    SlotArray(std::move(other)).swap(*this);
    return *this;
  }
  ~SlotArray() {
    for (size_t i = 0; i < capacity_; ++i) get()[i].~PostingList();
  }

  PostingList* get() const { return static_cast<PostingList*>(memory_.data()); }
  PostingList& operator[](size_t i) const { return get()[i]; }

  void swap(SlotArray& other) noexcept {
    memory_.swap(other.memory_);
    std::swap(capacity_, other.capacity_);
  }

 private:
  platform::LargeMemory memory_;
  size_t capacity_ = 0;
};

// Posting entries sorted by hash ascending, in one owned array.
class SortedPostings {
 public:
  SortedPostings() = default;
  SortedPostings(SlotArray entries, size_t count) : entries_{std::move(entries)}, count_{count} {}

  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  std::span<PostingList> entries() { return {entries_.get(), count_}; }

 private:
  SlotArray entries_;
  size_t count_ = 0;
};

// The posting map: open addressing with linear probing, keyed by the 32-bit
// hash, 32 bytes a slot. A slot is free when its list is empty (a stored entry
// always holds at least one id), so no key is reserved as a marker.
class PostingTable {
 public:
  PostingTable() = default;
  PostingTable(PostingTable&& other) noexcept { swap(other); }
  PostingTable& operator=(PostingTable&& other) noexcept {
    PostingTable(std::move(other)).swap(*this);
    return *this;
  }
  PostingTable(const PostingTable&) = delete;
  PostingTable& operator=(const PostingTable&) = delete;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Appends doc_id to hash's list, creating the entry; returns the bytes charged.
  uint64_t add(uint32_t hash, uint32_t doc_id) {
    if ((size_ + 1) * 4 > capacity_ * 3) grow();
    PostingList& slot = find_slot(hash);
    if (slot.doc_ids.empty()) {
      slot.hash = hash;
      ++size_;
    }
    uint64_t cost = posting_cost(slot.doc_ids.size());
    slot.doc_ids.push_back(doc_id);
    return cost;
  }

  // Starts loading hash's home slot; an add of it soon after finds it in cache.
  // Harmless on an empty table: a prefetch never faults, and the address is
  // formed as an integer.
  void prefetch(uint32_t hash) const {
    auto base = reinterpret_cast<uintptr_t>(slots_.get());
    __builtin_prefetch(reinterpret_cast<const void*>(base + home(hash) * sizeof(PostingList)));
  }

  // Starts loading the end of hash's id list, where an add of it will write.
  // Worth it once the slot itself is in cache (after prefetch).
  void prefetch_ids(uint32_t hash) const {
    if (capacity_ == 0) return;
    const PostingList& slot = slots_[slot_index(hash)];
    __builtin_prefetch(slot.doc_ids.data() + slot.doc_ids.size(), 1);
  }

  // Empties the table into its entries sorted by hash, reusing the slot array.
  // The lists keep their order.
  SortedPostings into_sorted();

  void swap(PostingTable& other) noexcept {
    slots_.swap(other.slots_);
    std::swap(capacity_, other.capacity_);
    std::swap(size_, other.size_);
    std::swap(shift_, other.shift_);
  }

 private:
  // Where hash's probe starts. Fibonacci hashing spreads any run of keys over
  // the whole table.
  size_t home(uint32_t hash) const {
    return (static_cast<uint64_t>(hash) * 0x9E3779B97F4A7C15ull) >> shift_;
  }
  // The slot holding hash, or the free slot where it goes.
  size_t slot_index(uint32_t hash) const {
    size_t mask = capacity_ - 1;
    for (size_t i = home(hash);; i = (i + 1) & mask) {
      const PostingList& slot = slots_[i];
      if (slot.doc_ids.empty() || slot.hash == hash) return i;
    }
  }
  PostingList& find_slot(uint32_t hash) { return slots_[slot_index(hash)]; }

  void grow();

  SlotArray slots_;
  size_t capacity_ = 0;
  size_t size_ = 0;
  // 64 - log2(capacity); any valid shift while the table is empty.
  int shift_ = 63;
};

}  // namespace brisq
