/*
 * Fixture for SpillableIndex tests: an index with a chosen limit and shard bits over a spill
 * folder inside its own temp directory. drain collects a stream's lists until the end or the first
 * error item.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "brisq/postings/segment_merger.hpp"
#include "brisq/postings/spillable_index.hpp"
#include "brisq/testing/index_fixture.hpp"
#include "brisq/testing/spillable_index_null_algorithm.hpp"
#include "platform/files.hpp"
#include "platform/testing/temp_dir.hpp"

namespace brisq::testing {

using Postings = std::vector<std::pair<uint32_t, std::vector<uint32_t>>>;

// A spillable index over a fresh spill directory inside a temp folder.
struct IndexFixture {
  // temp is declared before index, so it exists when make_spill_dir reads it here.
  explicit IndexFixture(uint64_t limit, unsigned shard_bits = SpillableIndex::kDefaultShardBits)
      : index(std::make_unique<NullAlgorithm>(), make_spill_dir(temp), limit, shard_bits) {}

  static SpillDir make_spill_dir(const platform::testing::TempDir& temp) {
    std::filesystem::path path = temp / "spill";
    // The constructor cannot use ASSERT, so a setup failure ends the program.
    if (!platform::make_dir(path)) platform::fatal("cannot make the spill directory");
    auto held = platform::HeldDir::open(path);
    if (!held) platform::fatal("cannot open the spill directory");
    return SpillDir(temp.held(), "spill", std::move(*held));
  }

  void insert(uint32_t doc_id, std::vector<uint32_t> hashes) {
    // A failed ASSERT leaves only this helper, and the calling test goes on.
    ASSERT_TRUE(index.insert_postings(doc_id, hashes).has_value());
  }

  platform::testing::TempDir temp;
  SpillableIndex index;
};

// Drains a merger; an error item ends it and is reported through error.
inline Postings drain(PostingStream& stream, std::string* error = nullptr) {
  Postings out;
  while (auto item = stream.next()) {
    // The lists read before the error stay in the result.
    if (!*item) {
      if (error) *error = item->error().text();
      break;
    }
    out.emplace_back((*item)->hash,
                     std::vector<uint32_t>((*item)->doc_ids.begin(), (*item)->doc_ids.end()));
  }
  return out;
}

}  // namespace brisq::testing
