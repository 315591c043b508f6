#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace brisq {

// The ranked bigram list: bigram values (first byte low), commonest pair first. It decides which
// n-grams the "github-sparse-freq" schemes emit, so every index of those schemes depends on it.
inline constexpr size_t kRankedBigramCount = 26'500;
std::span<const uint16_t, kRankedBigramCount> ranked_bigram_list();

// Rank of every bigram value: listed pairs get their list position, the rest follow from 26,500
// in bigram-value order. Built on first use, shared by all threads, never freed.
using BigramRankTable = std::array<uint16_t, 65'536>;
const BigramRankTable& bigram_rank_table();

// The same for pure-ASCII pairs only, indexed by b0 | (b1 << 7).
using TinyBigramRankTable = std::array<uint16_t, 16'384>;
const TinyBigramRankTable& tiny_bigram_rank_table();

}  // namespace brisq
