#pragma once

// The bigram weight of each scheme. A template over the CRC kernel so that every scheme's passes
// compile once per kernel; only the CRC scheme uses it.

#include <cstdint>

#include "brisq/ngrams/freq.hpp"

namespace brisq {

// Pure-ASCII pairs weigh their rank; any other pair weighs more than all of them, ordered by its
// second byte, then its first.
template <class Kernel>
struct FreqWeight {
  const uint16_t* rank = bigram_rank_table().data();
  uint32_t operator()(uint32_t b0, uint32_t b1) const {
    const uint32_t value = b0 | (b1 << 8);
    return value & 0x8080 ? value << 16 : rank[value];
  }
};

// The reverse order: common pairs are heavy, and non-ASCII pairs lighter than every ASCII one.
template <class Kernel>
struct FreqInvWeight {
  FreqWeight<Kernel> freq;
  uint32_t operator()(uint32_t b0, uint32_t b1) const { return ~freq(b0, b1); }
};

// 7-bit packing: the top bit of b0 overlaps the low bit of b1, so some non-ASCII pairs share a
// weight; they still outweigh every ASCII pair.
template <class Kernel>
struct TinyWeight {
  const uint16_t* rank = tiny_bigram_rank_table().data();
  uint32_t operator()(uint32_t b0, uint32_t b1) const {
    const uint32_t value = b0 | (b1 << 7);
    return (b0 | b1) & 0x80 ? value << 16 : rank[value];
  }
};

template <class Kernel>
struct Crc32Weight {
  uint32_t operator()(uint32_t b0, uint32_t b1) const {
    const char pair[2] = {static_cast<char>(b0), static_cast<char>(b1)};
    return Kernel::hash(pair, 2);
  }
};

}  // namespace brisq
