#include "brisq/ngrams/sort_unique.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace brisq {

void sort_unique(std::vector<uint32_t>& hashes, std::vector<uint32_t>& scratch) {
  // Below this a comparison sort wins over clearing the digit counts.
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
  if (hashes.size() < kRadixFrom) {
    std::sort(hashes.begin(), hashes.end());
  } else {
    // Three passes of 11, 11 and 10 bits, least significant first; each is stable.
    constexpr int kBits = 11;
    constexpr size_t kBuckets = size_t{1} << kBits;
    scratch.resize(hashes.size());
    std::array<std::array<uint32_t, kBuckets>, 3> counts{};
    for (uint32_t h : hashes) {
      ++counts[0][h & (kBuckets - 1)];
      ++counts[1][(h >> kBits) & (kBuckets - 1)];
      ++counts[2][h >> (2 * kBits)];
    }
    uint32_t* from = hashes.data();
    uint32_t* to = scratch.data();
    for (int pass = 0; pass < 3; ++pass) {
      uint32_t offset = 0;
      for (auto& count : counts[pass]) offset += std::exchange(count, offset);
      int shift = pass * kBits;
      for (size_t i = 0; i < hashes.size(); ++i) {
        uint32_t h = from[i];
        to[counts[pass][(h >> shift) & (kBuckets - 1)]++] = h;
      }
      std::swap(from, to);
    }
    // Three passes leave the sorted list in scratch.
    hashes.swap(scratch);
  }
  hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
}

}  // namespace brisq
