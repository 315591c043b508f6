#include "brisq/ngrams/sort_unique.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace brisq {
namespace {

// Least significant digit first, kPasses stable passes of kBits bits through scratch.
template <int kBits, int kPasses>
void radix_sort(std::vector<uint32_t>& hashes, std::vector<uint32_t>& scratch) {
  constexpr size_t kBuckets = size_t{1} << kBits;
  scratch.resize(hashes.size());
  std::array<std::array<uint32_t, kBuckets>, kPasses> counts{};
  for (uint32_t h : hashes) {
    for (int pass = 0; pass < kPasses; ++pass)
      ++counts[pass][(h >> (pass * kBits)) & (kBuckets - 1)];
  }
  uint32_t* from = hashes.data();
  uint32_t* to = scratch.data();
  for (int pass = 0; pass < kPasses; ++pass) {
    uint32_t offset = 0;
    for (auto& count : counts[pass]) offset += std::exchange(count, offset);
    const int shift = pass * kBits;
    for (size_t i = 0; i < hashes.size(); ++i) {
      uint32_t h = from[i];
      to[counts[pass][(h >> shift) & (kBuckets - 1)]++] = h;
    }
    std::swap(from, to);
  }
  // An odd number of passes leaves the sorted list in scratch.
  if constexpr (kPasses % 2 == 1) hashes.swap(scratch);
}

}  // namespace

void sort_unique(std::vector<uint32_t>& hashes, std::vector<uint32_t>& scratch) {
  // Below the first a comparison sort wins over any digit counts; below the second,
  // clearing 3 × 2048 counts costs more than a fourth pass over 256.
  constexpr size_t kByteRadixFrom = 256;
  constexpr size_t kRadixFrom = 2048;
  if (hashes.size() >= kRadixFrom) {
    // Common n-grams repeat all over a file: drop most repeats before sorting, through
    // a direct-mapped table of recent hashes (what slips through, the sort removes).
    // Whether a hash repeats is a coin toss to the branch predictor: write every hash
    // and only advance past the new ones. 0 doubles as the empty slot, so it is always
    // kept.
    constexpr size_t kSlots = 4096;
    scratch.assign(kSlots, 0);
    size_t kept = 0;
    uint32_t* out = hashes.data();
    for (uint32_t h : hashes) {
      uint32_t& slot = scratch[h & (kSlots - 1)];
      out[kept] = h;
      kept += (slot != h) | (h == 0);
      slot = h;
    }
    hashes.resize(kept);
  }
  if (hashes.size() < kByteRadixFrom) {
    std::sort(hashes.begin(), hashes.end());
  } else if (hashes.size() < kRadixFrom) {
    radix_sort<8, 4>(hashes, scratch);
  } else {
    radix_sort<11, 3>(hashes, scratch);
  }
  hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
}

}  // namespace brisq
