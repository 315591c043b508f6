#pragma once

// The two passes over a line's bigrams, written once for every weight function. A pass reports
// each n-gram as a byte range [begin, end) of the line; what to do with it (hash it, keep its
// text) is the caller's business.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.hpp"

namespace brisq {

// Weight(b0, b1) -> uint32_t: the weight of the bigram of bytes b0, b1.

// A bigram position on a pass's stack, with its weight.
struct BigramEntry {
  size_t pos;
  uint32_t weight;
};

// Moves a full stack to a heap buffer of twice the size; returns the new stack.
inline BigramEntry* grow_stack(std::vector<BigramEntry>& heap, const BigramEntry* stack,
                               size_t size) {
  std::vector<BigramEntry> bigger(size * 2);
  std::copy(stack, stack + size, bigger.begin());
  heap = std::move(bigger);
  return heap.data();
}

// Every substring whose first and last bigrams both weigh strictly more than every bigram
// between them. Order: by end ascending, then by begin descending (shortest first).
template <class Weight, class Emit>
void for_each_sparse_ngram(std::string_view s, const Weight& weight, Emit&& emit) {
  const size_t n = s.size();
  if (n < 3) return;
  // The stack lives in locals, inline while shallow as most lines keep it, then in one heap
  // buffer that doubles. Weights never increase from bottom to top.
  constexpr size_t kInline = 64;
  BigramEntry inline_stack[kInline];
  std::vector<BigramEntry> heap;
  BigramEntry* stack = inline_stack;
  size_t size = 0, capacity = kInline;
  const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
  for (size_t i = 0; i + 1 < n; ++i) {
    const uint32_t w = weight(bytes[i], bytes[i + 1]);
    while (size > 0) {
      const BigramEntry top = stack[size - 1];
      emit(top.pos, i + 2);
      if (top.weight >= w) break;
      // A run of equal weights goes as one: the bigram between two of them is not lighter.
      do {
        --size;
      } while (size > 0 && stack[size - 1].weight == top.weight);
    }
    if (size == capacity) {
      stack = grow_stack(heap, stack, size);
      capacity = heap.size();
    }
    stack[size++] = {i, w};
  }
}

// The covering n-grams: a subset of the sparse n-grams that together span the whole line, each
// at most kCoveringWindow + 1 bytes long, so that any longer line holding the text has them too.
inline constexpr size_t kCoveringWindow = 29;

template <class Weight, class Emit>
void for_each_covering_ngram(std::string_view s, const Weight& weight, Emit&& emit) {
  const size_t n = s.size();
  if (n < 3) return;
  // A ring buffer: the window drops entries at the bottom, the pass works at the top. Entries
  // lie within the window but for one stale bottom entry, so 64 slots always suffice.
  constexpr size_t kSlots = 64;
  BigramEntry ring[kSlots];
  size_t bottom = 0, size = 0;
  auto at = [&](size_t k) -> BigramEntry& { return ring[(bottom + k) % kSlots]; };
  auto emit_neighbour_pairs = [&] {
    for (size_t k = size; k-- > 1;) emit(at(k - 1).pos, at(k).pos + 2);
  };

  const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
  for (size_t i = 0; i + 1 < n; ++i) {
    const uint32_t w = weight(bytes[i], bytes[i + 1]);
    if (size >= 2 && i - at(0).pos >= kCoveringWindow) {
      emit(at(0).pos, at(1).pos + 2);
      bottom = (bottom + 1) % kSlots;
      --size;
    }
    while (size > 0) {
      const BigramEntry top = at(size - 1);
      if (w <= top.weight) break;
      if (top.weight == at(0).weight) {
        // Every entry left weighs the same: close them all.
        emit(top.pos, i + 2);
        emit_neighbour_pairs();
        size = 0;
        break;
      }
      --size;
    }
    if (size == kSlots) platform::fatal("covering n-gram stack outgrew its window");
    at(size++) = {i, w};
  }
  emit_neighbour_pairs();
}

}  // namespace brisq
