#pragma once

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "brisq/postings/doc_id_list.hpp"
#include "platform/error.hpp"

namespace brisq {

// One entry of the posting map in 16 bytes: the hash, the id count, and either
// the first two ids inline or a heap list. Most n-grams are in one or two
// documents, so most entries never allocate. A heap list's room follows from the
// count: 4 ids for 3 or 4, then the next power of two. An all-zero slot is empty
// (a stored entry holds at least one id), so zeroed memory is an empty table.
struct PostingSlot {
  static constexpr uint32_t kInline = 2;

  uint32_t hash;
  uint32_t count;
  union {
    uint32_t inline_ids[kInline];
    uint32_t* heap;
  };

  // The room a heap list of count ids has.
  static constexpr uint32_t heap_capacity(uint32_t count) {
    return count <= 4 ? 4 : std::bit_ceil(count);
  }

  bool empty() const { return count == 0; }
  bool on_heap() const { return count > kInline; }
  const uint32_t* data() const { return on_heap() ? heap : inline_ids; }
  uint32_t* data() { return on_heap() ? heap : inline_ids; }
  std::span<uint32_t> ids() { return {data(), count}; }
  std::span<const uint32_t> ids() const { return {data(), count}; }
  // Where the next id goes; for a prefetch.
  const uint32_t* end() const { return data() + count; }

  void push_back(uint32_t id) {
    if (count < kInline) {
      inline_ids[count++] = id;
      return;
    }
    if (count == kInline) {
      auto* list = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * heap_capacity(count + 1)));
      if (list == nullptr) platform::fatal("out of memory growing a document id list");
      std::memcpy(list, inline_ids, sizeof inline_ids);
      heap = list;
    } else if (count == heap_capacity(count)) {
      auto* list = static_cast<uint32_t*>(std::realloc(heap, sizeof(uint32_t) * count * 2));
      if (list == nullptr) platform::fatal("out of memory growing a document id list");
      heap = list;
    }
    heap[count++] = id;
  }

  // Moves the ids out into a DocIdList (adopting a heap list that is larger than
  // the list's inline room) and leaves the slot without ids. The hash stays: a
  // sorted run is searched by hash while its entries are taken.
  DocIdList take_ids() {
    DocIdList out;
    if (on_heap() && heap_capacity(count) > DocIdList::kInline) {
      out = DocIdList::adopt(heap, count, heap_capacity(count));
    } else {
      out.append(ids());
      release();
    }
    count = 0;
    heap = nullptr;
    return out;
  }

  // Frees a heap list; the slot keeps its count (the caller clears the slot).
  void release() {
    if (on_heap()) std::free(heap);
  }
};
static_assert(sizeof(PostingSlot) == 16);

}  // namespace brisq
