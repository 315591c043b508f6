#include "brisq/postings/spillable_index_table.hpp"

#include <algorithm>
#include <bit>
#include <utility>
#include <vector>

namespace brisq {

void PostingTable::grow() {
  size_t capacity = capacity_ == 0 ? 64 : capacity_ * 2;
  PostingTable bigger;
  bigger.slots_ = SlotArray(capacity);
  bigger.capacity_ = capacity;
  bigger.shift_ = 64 - std::countr_zero(capacity);
  for (size_t i = 0; i < capacity_; ++i) {
    PostingList& slot = slots_[i];
    if (slot.doc_ids.empty()) continue;
    PostingList& target = bigger.find_slot(slot.hash);
    target.hash = slot.hash;
    target.doc_ids = std::move(slot.doc_ids);
  }
  bigger.size_ = size_;
  swap(bigger);
}

SortedPostings PostingTable::into_sorted() {
  size_t used = 0;
  for (size_t i = 0; i < capacity_; ++i) {
    if (slots_[i].doc_ids.empty()) continue;
    if (i != used) {
      slots_[used].hash = slots_[i].hash;
      slots_[used].doc_ids = std::move(slots_[i].doc_ids);
    }
    ++used;
  }
  // Sorting the 32-byte entries themselves moves every list many times over: sort
  // (hash, position) keys instead, then put each entry in its place with one move.
  // The keys go out by the hash's top 16 bits first (one counting pass, no second
  // array), then each bucket, a few dozen keys as hashes spread, is sorted alone.
  constexpr size_t kBuckets = size_t{1} << 16;
  std::vector<uint32_t> ends(kBuckets, 0);
  for (size_t i = 0; i < used; ++i) ++ends[slots_[i].hash >> 16];
  uint32_t at = 0;
  for (uint32_t& end : ends) at += std::exchange(end, at);  // the starts, for now
  std::vector<uint64_t> keys(used);
  for (size_t i = 0; i < used; ++i) {
    uint32_t hash = slots_[i].hash;
    keys[ends[hash >> 16]++] = (uint64_t{hash} << 32) | i;
  }
  uint32_t begin = 0;
  for (uint32_t end : ends) {
    if (end - begin > 1) std::sort(keys.begin() + begin, keys.begin() + end);
    begin = end;
  }
  constexpr uint64_t kPosition = 0xFFFFFFFF;
  for (size_t start = 0; start < used; ++start) {
    // Follow the cycle through start: position k takes the entry keys[k] names.
    // A key pointing at its own position marks a place already filled.
    if ((keys[start] & kPosition) == start) continue;
    PostingList held = std::move(slots_[start]);
    size_t k = start;
    while (true) {
      size_t from = keys[k] & kPosition;
      keys[k] = k;
      if (from == start) {
        slots_[k] = std::move(held);
        break;
      }
      slots_[k] = std::move(slots_[from]);
      k = from;
    }
  }
  SortedPostings sorted(std::move(slots_), used);
  capacity_ = 0;
  size_ = 0;
  shift_ = 63;
  return sorted;
}

}  // namespace brisq
