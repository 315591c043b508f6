#pragma once

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "brisq/postings/doc_id_list.hpp"
#include "brisq/postings/packed_ids.hpp"
#include "platform/error.hpp"

namespace brisq {

// One entry of the posting map in 16 bytes: the hash, the id count, and either
// the first two ids inline or a heap list. Most n-grams are in one or two
// documents, so most entries never allocate. A heap list of up to kPlainIds ids
// holds them as they are, its room following from the count: 4 ids for 3 or 4, then
// the next power of two. A longer list is packed (see packed_ids.hpp): the lists that
// fill a map are those of n-grams in many documents, whose ids lie close together.
// An all-zero slot is empty (a stored entry holds at least one id), so zeroed memory
// is an empty table.
struct PostingSlot {
  static constexpr uint32_t kInline = 2;
  static constexpr uint32_t kPlainIds = 16;

  uint32_t hash;
  uint32_t count;
  union {
    uint32_t inline_ids[kInline];
    uint32_t* heap;
    std::byte* packed;
  };

  // The room a plain heap list of count ids has.
  static constexpr uint32_t heap_capacity(uint32_t count) {
    return count <= 4 ? 4 : std::bit_ceil(count);
  }

  bool empty() const { return count == 0; }
  bool on_heap() const { return count > kInline; }
  bool is_packed() const { return count > kPlainIds; }
  // Where an add will write first: the next id of a plain list, the head of a packed
  // one. For a prefetch.
  const void* end() const {
    if (is_packed()) return packed;
    return on_heap() ? heap + count : inline_ids + count;
  }

  void push_back(uint32_t id) {
    if (count < kInline) {
      inline_ids[count++] = id;
      return;
    }
    if (count >= kPlainIds) {
      if (count == kPlainIds) pack();
      append_packed(packed, id);
      ++count;
      return;
    }
    if (count == kInline) {
      auto* list = static_cast<uint32_t*>(allocate(sizeof(uint32_t) * heap_capacity(count + 1)));
      std::memcpy(list, inline_ids, sizeof inline_ids);
      heap = list;
    } else if (count == heap_capacity(count)) {
      heap = static_cast<uint32_t*>(reallocate(heap, sizeof(uint32_t) * count * 2));
    }
    heap[count++] = id;
  }

  // The ids in the order they were added: in place unless the list is packed, else
  // unpacked into scratch (grown as needed). Sorting the span in place leaves a plain
  // list sorted.
  std::span<uint32_t> ids(std::vector<uint32_t>& scratch) {
    if (!is_packed()) return {on_heap() ? heap : inline_ids, count};
    if (scratch.size() < count) scratch.resize(count);
    packed_ids::unpack(packed, count, scratch.data());
    return {scratch.data(), count};
  }

  // Moves the ids out into a DocIdList (adopting a plain heap list that is larger than
  // the list's inline room) and leaves the slot without ids. The hash stays: a sorted
  // run is searched by hash while its entries are taken.
  DocIdList take_ids() {
    DocIdList out;
    if (is_packed()) {
      packed_ids::unpack(packed, count, out.extend(count));
      std::free(packed);
    } else if (on_heap() && heap_capacity(count) > DocIdList::kInline) {
      out = DocIdList::adopt(heap, count, heap_capacity(count));
    } else {
      out.append({on_heap() ? heap : inline_ids, count});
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

 private:
  static void* allocate(size_t bytes) {
    void* memory = std::malloc(bytes);
    if (memory == nullptr) platform::fatal("out of memory growing a document id list");
    return memory;
  }
  static void* reallocate(void* memory, size_t bytes) {
    memory = std::realloc(memory, bytes);
    if (memory == nullptr) platform::fatal("out of memory growing a document id list");
    return memory;
  }
  // Appends to a packed list, moving it to the larger buffer it may then need.
  static void append_packed(std::byte*& list, uint32_t id) {
    size_t before = packed_ids::bytes_needed(list);
    packed_ids::append(list, id);
    size_t after = packed_ids::bytes_needed(list);
    if (after != before) list = static_cast<std::byte*>(reallocate(list, after));
  }
  // The plain list of kPlainIds ids becomes a packed one.
  void pack() {
    auto* list = static_cast<std::byte*>(allocate(packed_ids::buffer_bytes(0)));
    packed_ids::clear(list);
    for (uint32_t i = 0; i < count; ++i) append_packed(list, heap[i]);
    std::free(heap);
    packed = list;
  }
};
static_assert(sizeof(PostingSlot) == 16);

}  // namespace brisq
