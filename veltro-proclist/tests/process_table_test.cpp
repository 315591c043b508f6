/*
 * Tests ProcessTable and CollectDescendants on hand-built tables. Table() adds entries in the
 * given order and marks the table valid, because an invalid table makes CollectDescendants return
 * nothing. The cases cover repeated and zero ids, breadth-first order, one visited set shared
 * across all roots, cycles of parents, and the cap of kMaxIdsPerRoot ids per root.
 */
#include "veltro-proclist/process_table.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "veltro-proclist/breadth_first.hpp"

namespace veltro_proclist {
namespace {

using Ids = std::vector<uint32_t>;

// A valid table from {pid, ppid} pairs, in snapshot order.
ProcessTable Table(std::initializer_list<std::pair<uint32_t, uint32_t>> processes) {
  ProcessTable table;
  // Each entry is named by its own id, so every entry has a distinct, non-empty name.
  for (auto [pid, ppid] : processes) table.add({pid, ppid, std::to_string(pid)});
  table.valid = true;
  return table;
}

// A repeated pid keeps only its first entry in byPid, but each entry still adds pid 5 to its
// parent's children list. Pid 0 goes into neither.
TEST(ProcessTable, FirstEntryOfAnIdWinsAndEveryEntryIsAChild) {
  ProcessTable table;
  table.add({5, 1, "first"});
  table.add({5, 2, "second"});
  table.add({0, 0, "idle"});
  ASSERT_EQ(table.byPid.size(), 1u);
  EXPECT_EQ(table.byPid.at(5).name, "first");
  EXPECT_EQ(table.byPid.at(5).ppid, 1u);
  EXPECT_EQ(table.children.at(1), Ids{5});
  EXPECT_EQ(table.children.at(2), Ids{5});
  EXPECT_FALSE(table.children.contains(0));
}

TEST(CollectDescendants, WalksBreadthFirstWithOneVisitedSetForAllRoots) {
  // 1 ─┬─ 2 ── 4          99 (no entry) ─┬─ 10 ── 12      5 is its own parent
  //    └─ 3 ── 6                         └─ 11            7 → 8 → 9 → 7
  const ProcessTable table = Table({{1, 0},
                                    {2, 1},
                                    {3, 1},
                                    {4, 2},
                                    {6, 3},
                                    {10, 99},
                                    {11, 99},
                                    {12, 10},
                                    {5, 5},
                                    {7, 9},
                                    {8, 7},
                                    {9, 8}});
  struct Case {
    const char* what;
    Ids roots;
    Ids expected;
  };
  // For example, roots {3, 1} walk 3 and give 3, 6. Then 1 gives 1, 2, 4, skipping 3 and 6 because
  // they were already visited. In the cycle, 8 leads to 9, then to 7, whose child 8 is already
  // visited, so the walk ends.
  const Case cases[] = {
      {"nearest generations first", {1}, {1, 2, 3, 4, 6}},
      {"a subtree", {3}, {3, 6}},
      {"root 0 ignored, repeated root once", {0, 3, 3, 0}, {3, 6}},
      {"descendant root listed at its place in the walk", {1, 3}, {1, 2, 3, 4, 6}},
      {"descendant root first, then not walked again", {3, 1}, {3, 6, 1, 2, 4}},
      {"a root without an entry still has its children", {99}, {99, 10, 11, 12}},
      {"a leaf", {12}, {12}},
      {"its own parent", {5}, {5}},
      {"a cycle of parents", {8}, {8, 9, 7}},
      {"several trees", {10, 2, 7}, {10, 12, 2, 4, 7, 8, 9}},
      {"no roots", {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(CollectDescendants(table, c.roots), c.expected) << c.what;
}

TEST(CollectDescendants, CapsEachRootAtItsFirst4096Ids) {
  // Root 1 has 100 children with 50 children each (5,101 ids); root 100000 has 5,000
  // children. Each root gets exactly 4096 ids, nearest generations first.
  ProcessTable table;
  Ids expected_first{1};
  for (uint32_t child = 2; child <= 101; ++child) {
    table.add({child, 1, ""});
    expected_first.push_back(child);
  }
  uint32_t next = 1000;
  for (uint32_t child = 2; child <= 101; ++child) {
    for (int i = 0; i < 50; ++i) table.add({next++, child, ""});
  }
  // Breadth-first order fills root 1's cap with itself, its 100 children (101 ids) and then the
  // first 3995 grandchildren in insertion order, pids 1000 through 4994.
  for (uint32_t pid = 1000; expected_first.size() < kMaxIdsPerRoot; ++pid) {
    expected_first.push_back(pid);
  }
  Ids expected_second{100000};
  for (uint32_t pid = 200000; pid < 205000; ++pid) table.add({pid, 100000, ""});
  // Root 100000 keeps itself and children 200000 through 204094. Its other 905 children are
  // dropped.
  for (uint32_t pid = 200000; expected_second.size() < kMaxIdsPerRoot; ++pid) {
    expected_second.push_back(pid);
  }
  table.valid = true;

  Ids ids = CollectDescendants(table, Ids{1, 100000});
  // The cap applies to each root separately, so the first root's full 4096 does not shorten the
  // second root's share.
  ASSERT_EQ(ids.size(), 2 * kMaxIdsPerRoot);
  EXPECT_EQ(Ids(ids.begin(), ids.begin() + kMaxIdsPerRoot), expected_first);
  EXPECT_EQ(Ids(ids.begin() + kMaxIdsPerRoot, ids.end()), expected_second);
}

TEST(CollectDescendants, InvalidTableGivesNothing) {
  ProcessTable table = Table({{1, 0}, {2, 1}});
  table.valid = false;
  EXPECT_TRUE(CollectDescendants(table, Ids{1}).empty());
}

}  // namespace
}  // namespace veltro_proclist
