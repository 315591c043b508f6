#include "brisq/postings/spillable_index_table.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>
#include <vector>

namespace brisq {
namespace {

// Sorts entries of distinct hashes in place by the bits of the hash from `shift`
// (counted from the top) on: an in-place radix pass over the next 8 bits (each
// entry swapped into its bucket), then each bucket alone. 256 buckets keep the
// places being written few enough to stay in cache, which a single pass into one
// bucket per entry does not.
void sort_by_hash(std::span<PostingSlot> entries, int shift) {
  if (entries.size() <= 32 || shift >= 32) {
    std::sort(entries.begin(), entries.end(),
              [](const PostingSlot& a, const PostingSlot& b) { return a.hash < b.hash; });
    return;
  }
  constexpr int kBits = 8;
  auto bucket_of = [shift](uint32_t hash) {
    return static_cast<uint32_t>(uint64_t{hash} << shift) >> (32 - kBits);
  };
  std::array<size_t, 1 << kBits> next{}, ends{};
  for (const PostingSlot& entry : entries) ++ends[bucket_of(entry.hash)];
  size_t at = 0;
  for (size_t b = 0; b < ends.size(); ++b) {
    next[b] = at;
    at += ends[b];
    ends[b] = at;
  }
  for (size_t b = 0; b < ends.size(); ++b) {
    while (next[b] < ends[b]) {
      PostingSlot& here = entries[next[b]];
      uint32_t home = bucket_of(here.hash);
      if (home == b) {
        ++next[b];
      } else {
        std::swap(here, entries[next[home]++]);
      }
    }
  }
  size_t begin = 0;
  for (size_t end : ends) {
    sort_by_hash(entries.subspan(begin, end - begin), shift + kBits);
    begin = end;
  }
}

// The same, from the first bit in which the hashes differ: a table holds one
// shard's hash range.
void sort_by_hash(std::span<PostingSlot> entries) {
  if (entries.size() < 2) return;
  uint32_t low = ~uint32_t{0}, high = 0;
  for (const PostingSlot& entry : entries) {
    low = std::min(low, entry.hash);
    high = std::max(high, entry.hash);
  }
  sort_by_hash(entries, std::countl_zero(low ^ high));
}

}  // namespace

SlotArray SlotPool::take(size_t min_capacity) {
  std::lock_guard lock(mutex_);
  if (arrays_.empty() || arrays_.back().capacity() < min_capacity) return {};
  SlotArray array = std::move(arrays_.back());
  arrays_.pop_back();
  return array;
}

void SlotPool::give(SlotArray array, size_t used) {
  if (array.capacity() == 0) return;
  {
    std::lock_guard lock(mutex_);
    if (keep_ == 0) return;
  }
  std::memset(static_cast<void*>(array.get()), 0, used * sizeof(PostingSlot));
  SlotArray dropped;  // unmapped after the lock is released
  std::lock_guard lock(mutex_);
  // Sorted by capacity ascending: the largest goes first, the smallest is dropped.
  auto at = std::upper_bound(
      arrays_.begin(), arrays_.end(), array.capacity(),
      [](size_t capacity, const SlotArray& kept) { return capacity < kept.capacity(); });
  arrays_.insert(at, std::move(array));
  if (arrays_.size() > keep_) {
    dropped = std::move(arrays_.front());
    arrays_.erase(arrays_.begin());
  }
}

void SlotPool::close() {
  std::vector<SlotArray> dropped;
  std::lock_guard lock(mutex_);
  keep_ = 0;
  dropped.swap(arrays_);
}

SortedPostings::~SortedPostings() {
  for (PostingSlot& entry : entries()) entry.release();
  // Past count_ the array is still zero (into_sorted cleared what it moved).
  if (pool_ != nullptr) pool_->give(std::move(entries_), count_);
}

PostingTable::~PostingTable() {
  if (size_ == 0) return;
  for (size_t i = 0; i < capacity_; ++i) slots_[i].release();
}

void PostingTable::grow() {
  size_t capacity = capacity_ == 0 ? 64 : capacity_ * 2;
  if (capacity_ < full_capacity_ && capacity > full_capacity_) capacity = full_capacity_;
  SlotArray bigger = pool_ != nullptr ? pool_->take(capacity) : SlotArray();
  if (bigger.capacity() == 0) bigger = SlotArray(capacity);
  PostingTable grown;
  grown.capacity_ = bigger.capacity();
  grown.slots_ = std::move(bigger);
  for (size_t i = 0; i < capacity_; ++i) {
    const PostingSlot& slot = slots_[i];
    if (!slot.empty()) grown.slots_[grown.slot_index(slot.hash)] = slot;
  }
  grown.size_ = size_;
  grown.pool_ = pool_;
  grown.full_capacity_ = full_capacity_;
  size_ = 0;  // the lists moved: this array goes without freeing them
  swap(grown);
}

SortedPostings PostingTable::into_sorted() {
  // Pack the entries to the front; what they leave behind is zero again.
  size_t used = 0;
  for (size_t i = 0; i < capacity_; ++i) {
    PostingSlot& slot = slots_[i];
    if (slot.empty()) continue;
    if (i != used) {
      slots_[used] = slot;
      slot = PostingSlot{};
    }
    ++used;
  }
  sort_by_hash({slots_.get(), used});
  SortedPostings sorted(std::move(slots_), used, pool_);
  capacity_ = 0;
  size_ = 0;
  return sorted;
}

}  // namespace brisq
