/*
 * Builds the bigram rank tables once, on first use. In each table, 0xFFFF first marks every slot
 * as unfilled. Each listed value then gets its list position, and rank_the_rest numbers the slots
 * still marked. The full table is indexed by the 16-bit pair value, the tiny one by a 14-bit
 * packing of pure-ASCII pairs.
 */
#include "brisq/ngrams/freq.hpp"

#include <memory>

namespace brisq {
namespace {

constexpr uint16_t kRankedBigrams[kRankedBigramCount] = {
#include "brisq/ngrams/freq_ranked_bigrams.inc"
};

// Unranked entries take the next ranks after the list, in index order, saturating.
template <size_t N>
void rank_the_rest(std::array<uint16_t, N>& table) {
  // Counting in 32 bits lets next reach 0xFFFF without wrapping; every later unlisted entry then
  // gets 0xFFFF too.
  uint32_t next = kRankedBigramCount;
  for (uint16_t& entry : table) {
    // Listed ranks stop at 26,499, so at this point 0xFFFF can only mean an entry the list never
    // set.
    if (entry != 0xFFFF) continue;
    entry = static_cast<uint16_t>(next);
    if (next < 0xFFFF) ++next;
  }
}

}  // namespace

std::span<const uint16_t, kRankedBigramCount> ranked_bigram_list() {
  return std::span<const uint16_t, kRankedBigramCount>(kRankedBigrams);
}

const BigramRankTable& bigram_rank_table() {
  // Leaked on purpose: worker threads may still read it while the process exits.
  static const BigramRankTable* table = [] {
    auto t = std::make_unique<BigramRankTable>();
    t->fill(0xFFFF);
    // A value listed twice keeps its later, larger rank, since each write replaces the one before.
    for (size_t rank = 0; rank < kRankedBigramCount; ++rank) {
      (*t)[kRankedBigrams[rank]] = static_cast<uint16_t>(rank);
    }
    rank_the_rest(*t);
    return t.release();
  }();
  return *table;
}

const TinyBigramRankTable& tiny_bigram_rank_table() {
  static const TinyBigramRankTable* table = [] {
    auto t = std::make_unique<TinyBigramRankTable>();
    t->fill(0xFFFF);
    for (size_t rank = 0; rank < kRankedBigramCount; ++rank) {
      uint16_t value = kRankedBigrams[rank];
      // Pairs with either byte at 0x80 or above are left out; for 'a', 'b' (0x6261) the index is
      // 0x61 | 0x62 << 7 = 97 + 12544 = 12641.
      if (value & 0x8080) continue;
      (*t)[(value & 0x7F) | ((value >> 1) & 0x3F80)] = static_cast<uint16_t>(rank);
    }
    rank_the_rest(*t);
    return t.release();
  }();
  return *table;
}

}  // namespace brisq
