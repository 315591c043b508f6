/*
 * Tests how root ids are parsed and gathered. PidFromNumber accepts a double only if it is a whole
 * number from 1 to 4294967295. RootList keeps the first occurrence of each offered id up to
 * kMaxRoots, and take returns its fallback when nothing was kept.
 */
#include "veltro-proclist/root_list.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace veltro_proclist {
namespace {

TEST(PidFromNumber, AcceptsOnlyIntegralIdsFrom1To2To32Minus1) {
  const double inf = std::numeric_limits<double>::infinity();
  // -0.0 is rejected like 0, and values just above the range or with a fraction fail too, rather
  // than being truncated.
  const std::pair<double, std::optional<uint32_t>> cases[] = {
      {1.0, 1},
      {4242, 4242},
      {4294967295.0, 4294967295u},
      {0, std::nullopt},
      {-5, std::nullopt},
      {-0.0, std::nullopt},
      {1.5, std::nullopt},
      {4294967296.0, std::nullopt},
      {4294967295.5, std::nullopt},
      {std::nan(""), std::nullopt},
      {inf, std::nullopt},
      {-inf, std::nullopt},
  };
  for (auto [value, expected] : cases) EXPECT_EQ(PidFromNumber(value), expected) << value;
}

TEST(RootList, KeepsFirstOccurrencesUpTo64OrFallsBack) {
  RootList repeated;
  for (uint32_t id : {8, 4, 8, 4}) repeated.offer(id);
  EXPECT_EQ(std::move(repeated).take(77), (std::vector<uint32_t>{8, 4}));

  RootList many;
  std::vector<uint32_t> first;
  for (uint32_t id = 1; id <= 2000; ++id) {
    many.offer(id);
    if (id <= RootList::kMaxRoots) first.push_back(id);
  }
  EXPECT_TRUE(many.full());
  EXPECT_EQ(std::move(many).take(77), first);

  // The argument to take appears only when the list is empty. Above, 77 was ignored because ids
  // had been offered.
  EXPECT_EQ(RootList().take(77), std::vector<uint32_t>{77});
}

}  // namespace
}  // namespace veltro_proclist
