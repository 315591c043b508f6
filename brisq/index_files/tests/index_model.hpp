/*
 * Describes indexes in memory as a Model of sorted paths and hash-keyed posting lists, writes them
 * with write_disk_index and checks a reader against them. random_model draws a Model from a seeded
 * generator, write_model turns it into an index directory, and expect_reads_as compares every
 * reader query with the Model. drain collects the ids a PostingIter yields.
 */
#pragma once

// Indexes described in memory, written with the index writer and compared with what
// a reader reads back.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "brisq/index_files/index_reader.hpp"
#include "brisq/testing/index_fixture.hpp"

namespace brisq::testing {

// Consumes the iterator: afterwards it yields nothing more.
inline std::vector<uint32_t> drain(PostingIter& iter) {
  std::vector<uint32_t> ids;
  while (auto id = iter.next()) ids.push_back(*id);
  return ids;
}

// A model of an index: its paths and its lists.
struct Model {
  // A path's position is its document id; expect_reads_as also copes with a path that appears
  // twice.
  std::vector<std::string> paths;
  // Keyed by hash in a std::map, so iteration runs in ascending hash order, which expect_reads_as
  // relies on when it checks all_ngrams.
  std::map<uint32_t, std::vector<uint32_t>> lists;
};

// documents is the number of paths drawn before duplicates are removed, and hashes the number of
// lists drawn; a repeated hash overwrites the earlier list, so the Model can hold fewer of either.
inline Model random_model(std::mt19937_64& rng, uint32_t documents, int hashes) {
  Model model;
  for (uint32_t i = 0; i < documents; ++i)
    model.paths.push_back("src/" + std::string(rng() % 12, 'd') + "/f" + std::to_string(rng()));
  std::sort(model.paths.begin(), model.paths.end());
  model.paths.erase(std::unique(model.paths.begin(), model.paths.end()), model.paths.end());
  // The loop stops when there are no paths, because rng() % model.paths.size() would then divide
  // by zero.
  for (int e = 0; e < hashes && !model.paths.empty(); ++e) {
    std::vector<uint32_t> ids;
    // Between 1 and 30 ids are drawn; removing duplicates can leave fewer.
    for (int k = 1 + rng() % 30; k > 0; --k)
      ids.push_back(static_cast<uint32_t>(rng() % model.paths.size()));
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    // Hashes of few bits, so that two layers share some.
    model.lists[static_cast<uint32_t>(rng() % 4096) * 1048573u] = ids;
  }
  return model;
}

inline IndexDirectory write_model(const std::filesystem::path& cache, const CommitId& commit,
                                  const Model& model, std::optional<CommitId> base = {},
                                  std::vector<uint32_t> removed = {}) {
  // The Model is written as a base index, with no base commit and no removed ids unless the caller
  // passes them.
  auto written = write_disk_index(cache, commit, 1, model.paths,
                                  stream(Lists(model.lists.begin(), model.lists.end())), kHasher,
                                  base, std::move(removed));
  // The failure is recorded without stopping the test, and the empty IndexDirectory returned makes
  // the caller's later open fail.
  if (!written) ADD_FAILURE() << written.error().full();
  return written ? *written : IndexDirectory{};
}

// Reads everything the reader holds and compares it with the model.
inline void expect_reads_as(const IndexReader& reader, const Model& model,
                            const std::vector<uint32_t>& hidden = {}) {
  // ASSERT rather than EXPECT, so that a count mismatch stops before the loop indexes paths the
  // reader does not hold.
  ASSERT_EQ(reader.document_count(), model.paths.size());
  std::vector<DocumentEntry> expected_documents;
  for (uint32_t id = 0; id < model.paths.size(); ++id) {
    EXPECT_EQ(reader.document_path(id), model.paths[id]) << id;
    // A path held twice resolves to its last document: the upper layer's.
    auto last = std::find(model.paths.rbegin(), model.paths.rend(), model.paths[id]);
    EXPECT_EQ(reader.document_id(model.paths[id]), model.paths.rend() - last - 1) << id;
    // hidden must be sorted for binary_search. Hidden ids still resolve by path and by id but are
    // left out of the documents() listing.
    if (!std::binary_search(hidden.begin(), hidden.end(), id))
      expected_documents.push_back({id, model.paths[id]});
  }
  // The id one past the last document must give no path.
  EXPECT_EQ(reader.document_path(static_cast<uint32_t>(model.paths.size())), std::nullopt);
  EXPECT_EQ(reader.document_id("no/such/path"), std::nullopt);
  std::vector<DocumentEntry> documents;
  auto iter = reader.documents();
  while (auto document = iter->next()) documents.push_back(*document);
  EXPECT_EQ(documents, expected_documents);

  std::vector<uint32_t> hashes;
  for (const auto& [hash, ids] : model.lists) {
    hashes.push_back(hash);
    // Each key's list must come back as exactly the Model's sorted ids, and each key alone must
    // pass contains_all.
    auto list = reader.posting_list(hash);
    ASSERT_TRUE(list) << list.error().full();
    EXPECT_EQ(drain(**list), ids) << hash;
    uint32_t one[] = {hash};
    EXPECT_TRUE(reader.contains_all(one)) << hash;
  }
  // all_ngrams must list the Model's keys in ascending order, with no others.
  EXPECT_EQ(reader.all_ngrams(), hashes);
  EXPECT_TRUE(reader.contains_all(hashes));
  uint32_t absent = 7;  // every drawn hash is a multiple of 1048573
  // A hash that is absent gives an empty list, not an error.
  auto empty = reader.posting_list(absent);
  ASSERT_TRUE(empty);
  EXPECT_TRUE((*empty)->is_empty());
  EXPECT_EQ((*empty)->next(), std::nullopt);
  hashes.push_back(absent);
  EXPECT_FALSE(reader.contains_all(hashes));
  // An empty set of hashes counts as contained.
  EXPECT_TRUE(reader.contains_all({}));
}

}  // namespace brisq::testing
