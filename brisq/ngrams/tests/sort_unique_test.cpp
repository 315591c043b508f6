#include "brisq/ngrams/sort_unique.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

namespace brisq {
namespace {

TEST(SortUnique, MatchesASortedSet) {
  std::vector<uint32_t> scratch;
  uint64_t state = 88172645463325252ull;
  // Sizes on both sides of each change of method: comparison sort, byte radix, wider radix.
  for (size_t size : {0, 1, 100, 255, 256, 2047, 2048, 5000, 200000}) {
    for (uint32_t range : {7u, 1000u, 0xffffffffu}) {
      std::vector<uint32_t> hashes(size);
      for (auto& h : hashes) {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;  // xorshift
        h = static_cast<uint32_t>(state % range) * (0xffffffffu / range);
      }
      std::set<uint32_t> expected(hashes.begin(), hashes.end());
      sort_unique(hashes, scratch);
      EXPECT_EQ(hashes, std::vector<uint32_t>(expected.begin(), expected.end()))
          << size << " " << range;
    }
  }
}

}  // namespace
}  // namespace brisq
