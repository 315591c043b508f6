/*
 * Implements the growth and draining of a hash table of posting entries, where a slot with no ids
 * counts as free. grow doubles the capacity, starting from 64, rehashes every occupied slot into a
 * new table and swaps it in. into_sorted packs the occupied slots to the front, sorts them by hash
 * and hands the array to SortedPostings, leaving the table with no slots.
 */
#include "brisq/spillable_index_table.hpp"

#include <algorithm>
#include <bit>

namespace brisq {

void PostingTable::grow() {
  size_t capacity = capacity_ == 0 ? 64 : capacity_ * 2;
  PostingTable bigger;
  bigger.slots_ = std::make_unique<PostingEntry[]>(capacity);
  bigger.capacity_ = capacity;
  // 64 slots give countr_zero 6 and a shift of 58.
  bigger.shift_ = 64 - std::countr_zero(capacity);
  for (size_t i = 0; i < capacity_; ++i) {
    PostingEntry& slot = slots_[i];
    if (slot.ids.empty()) continue;
    PostingEntry& target = bigger.find_slot(slot.hash);
    target.hash = slot.hash;
    target.ids = std::move(slot.ids);
  }
  bigger.size_ = size_;
  // After the swap the old array is held by `bigger` and freed with it.
  swap(bigger);
}

SortedPostings PostingTable::into_sorted() {
  size_t used = 0;
  for (size_t i = 0; i < capacity_; ++i) {
    if (slots_[i].ids.empty()) continue;
    // Slot i is moved only when a free slot lies before it.
    if (i != used) {
      slots_[used].hash = slots_[i].hash;
      slots_[used].ids = std::move(slots_[i].ids);
    }
    ++used;
  }
  std::sort(slots_.get(), slots_.get() + used,
            [](const PostingEntry& a, const PostingEntry& b) { return a.hash < b.hash; });
  // The SortedPostings takes the whole array but covers only the first `used` slots.
  SortedPostings sorted(std::move(slots_), used);
  capacity_ = 0;
  size_ = 0;
  shift_ = 63;
  return sorted;
}

}  // namespace brisq
