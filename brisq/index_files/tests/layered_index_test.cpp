/*
 * Tests that a chain of index layers reads through open_index_chain as one index. Each layer names
 * a base commit and a list of removed base document ids. The base's ids come first, and overlay
 * ids are shifted past them. Removed ids drop out of posting lists and document iteration but
 * still resolve to paths. write_model puts each layer into a shared cache directory keyed by
 * commit, and layered_model builds the Model the merged reader must match. Later tests cover
 * broken chains (a missing or unreadable base, a loop) and the limit of 64 layers.
 */
#include "brisq/index_files/layered_index.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "brisq/index_files/tests/index_model.hpp"
#include "platform/files.hpp"
#include "platform/testing/must.hpp"
#include "platform/testing/temp_dir.hpp"

namespace brisq {
namespace {

using platform::testing::must;

using namespace brisq::testing;
using platform::testing::TempDir;

// What a layer over `base` reads as: the base's ids and paths, its lists without the
// removed ids, then the overlay's documents and lists after them.
Model layered_model(const Model& base, const std::vector<uint32_t>& removed, const Model& overlay) {
  Model model = base;
  // b is the base's document count, so overlay id k becomes b + k; with a three-document base,
  // overlay id 1 reads as 4.
  uint32_t b = static_cast<uint32_t>(base.paths.size());
  model.paths.insert(model.paths.end(), overlay.paths.begin(), overlay.paths.end());
  // Removed ids leave only the posting lists, never paths, which is why document_path still
  // resolves them; repeats in removed are harmless because find only tests membership.
  for (auto& [hash, ids] : model.lists)
    std::erase_if(ids, [&](uint32_t id) {
      return std::find(removed.begin(), removed.end(), id) != removed.end();
    });
  // Overlay ids are appended after the base ids, all of which are below b, so a list stays
  // ascending if both inputs were; operator[] creates lists for hashes found only in the overlay.
  for (const auto& [hash, ids] : overlay.lists)
    for (uint32_t id : ids) model.lists[hash].push_back(b + id);
  return model;
}

// Turns a failed open into a test failure and a null reader, so the caller's ASSERT_TRUE ends the
// test instead of dereferencing.
std::unique_ptr<IndexReader> open_chain(const IndexDirectory& dir, const TempDir& cache) {
  auto reader = open_index_chain(dir, cache.path());
  if (!reader) ADD_FAILURE() << reader.error().full();
  return reader ? std::move(*reader) : nullptr;
}

TEST(LayeredIndex, ThreeBaseDocumentsOneRemovedTwoOnTop) {
  TempDir cache;
  Model base{{"a", "b", "c"}, {{0x100, {0, 1, 2}}, {0x200, {1}}}};
  Model overlay{{"b", "d"}, {{0x100, {0, 1}}, {0x300, {1}}}};
  write_model(cache.path(), commit_of(1), base);
  // Commit 2 sits on commit 1 and removes base document 1 ("b"), then adds its own "b" and "d".
  auto top = write_model(cache.path(), commit_of(2), overlay, commit_of(1), {1});
  auto reader = open_chain(top, cache);
  ASSERT_TRUE(reader);

  // Three base documents plus two overlay documents; the removed id still counts.
  EXPECT_EQ(reader->document_count(), 5u);
  EXPECT_EQ(reader->commit_id(), commit_of(2));
  // Base {0, 1, 2} without 1 gives {0, 2}, and overlay {0, 1} shifted by 3 gives {3, 4}.
  EXPECT_EQ(drain(*must(reader->posting_list(0x100))), (std::vector<uint32_t>{0, 2, 3, 4}));
  // The 0x200 list held only the removed id, so it reads empty, but its hash still appears in
  // all_ngrams below.
  EXPECT_TRUE(drain(*must(reader->posting_list(0x200))).empty());
  EXPECT_EQ(reader->document_path(1), "b");  // removed, still resolved
  // The overlay's "b" has overlay id 0, which reads as 0 + 3.
  EXPECT_EQ(reader->document_id("b"), 3u);   // the overlay's copy wins
  // Ids run from 0 to 4, so 5 is one past the end.
  EXPECT_EQ(reader->document_path(5), std::nullopt);
  auto documents = reader->documents();
  // The iterator gives a lower bound of 0 and no upper bound, since removed ids are skipped while
  // iterating.
  EXPECT_EQ(documents->size_hint(), (SizeHint{0, std::nullopt}));
  std::vector<uint32_t> ids;
  while (auto document = documents->next()) ids.push_back(document->id);
  EXPECT_EQ(ids, (std::vector<uint32_t>{0, 2, 3, 4}));
  EXPECT_EQ(reader->all_ngrams(), (std::vector<uint32_t>{0x100, 0x200, 0x300}));

  // split needs 0x200 from the base and 0x300 from the overlay, so contains_all must look across
  // layers; 0x200 still counts although its merged list is empty.
  uint32_t only_overlay[] = {0x300}, nowhere[] = {0x300, 0x999}, split[] = {0x200, 0x300};
  EXPECT_TRUE(reader->contains_all(only_overlay));
  EXPECT_FALSE(reader->contains_all(nowhere));
  EXPECT_TRUE(reader->contains_all(split));
  EXPECT_TRUE(reader->contains_all({}));
  EXPECT_FALSE(reader->has_definitions());
  EXPECT_FALSE(reader->definitions_cached());

  auto list = reader->posting_list(0x100);
  ASSERT_TRUE(list);
  EXPECT_EQ((*list)->remaining_bound(), 3u + 2u);  // payload bytes of both layers
  // nth(2) is the third id of {0, 2, 3, 4}.
  EXPECT_EQ((*list)->nth(2), 3u);
}

TEST(LayeredIndex, ChainsOfLayersReadAsOneIndex) {
  std::mt19937_64 rng(11);
  for (int round = 0; round < 6; ++round) {
    TempDir cache;
    // A base of 1 to 200 documents, rebuilt with a fresh cache in each round.
    Model model = random_model(rng, 1 + rng() % 200, 300);
    write_model(cache.path(), commit_of(1), model);
    std::vector<uint32_t> hidden;
    // round % 3 stacks one to three layers on the base, and each layer's base is the commit just
    // below it.
    for (uint8_t layer = 2; layer <= 2 + round % 3; ++layer) {
      Model overlay = random_model(rng, rng() % 100, 150);
      // Re-adds a path that is already in the chain, so lookups by path must prefer the newest
      // copy.
      if (!model.paths.empty()) overlay.paths.push_back(model.paths[rng() % model.paths.size()]);
      std::vector<uint32_t> removed;  // unsorted, with repeats
      // Removed ids index the whole chain below this layer, since model already merges every
      // earlier layer.
      for (int k = rng() % 20; k > 0 && !model.paths.empty(); --k)
        removed.push_back(static_cast<uint32_t>(rng() % model.paths.size()));
      write_model(cache.path(), commit_of(layer), overlay, commit_of(layer - 1), removed);
      model = layered_model(model, removed, overlay);
      // hidden collects every removed id across layers, sorted, with repeats kept, for
      // expect_reads_as.
      hidden.insert(hidden.end(), removed.begin(), removed.end());
      std::sort(hidden.begin(), hidden.end());
      // Reopens from the newest layer after each write, so every depth of the chain is checked.
      auto reader = open_chain(index_directory_for(cache.path(), commit_of(layer)), cache);
      ASSERT_TRUE(reader);
      expect_reads_as(*reader, model, hidden);
    }
  }
}

TEST(LayeredIndex, AnEmptyRemovedListKeepsTheBaseList) {
  TempDir cache;
  write_model(cache.path(), commit_of(1), {{"a", "b"}, {{5, {0, 1}}}});
  // No removed list is passed, so the base list {0, 1} stays whole and the overlay's 0 follows as
  // 2.
  auto top = write_model(cache.path(), commit_of(2), {{"c"}, {{5, {0}}}}, commit_of(1));
  auto reader = open_chain(top, cache);
  ASSERT_TRUE(reader);
  EXPECT_EQ(drain(*must(reader->posting_list(5))), (std::vector<uint32_t>{0, 1, 2}));
}

TEST(OpenIndexChain, RefusesBrokenChains) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    std::string error;  // {cache} stands for the cache directory
  };
  auto layer = [](const std::filesystem::path& cache, uint8_t commit, uint8_t base) {
    write_model(cache, commit_of(commit), {{"x"}, {{1, {0}}}}, commit_of(base));
  };
  // Hex names of the commit directories, as they appear in the expected error texts.
  const std::string ones = to_hex(commit_of(1)), twos = to_hex(commit_of(2));
  const std::string unsupported = ". Please rebuild the index using a current version of brisq.";
  std::vector<Case> cases = {
      {"base missing",
       [](const std::filesystem::path& cache) {
         // Commit 1 names base commit 2, which is never written, so opening fails with the
         // operating system's error text.
         write_model(cache, commit_of(1), {}, commit_of(2));
       },
       "No such file or directory (os error 2)"},
      {"base unrecognized",
       [](const std::filesystem::path& cache) {
         write_model(cache, commit_of(1), {}, commit_of(2));
         write_model(cache, commit_of(2), {});
         // The base exists, but its index.bin is replaced by four bytes too short to be a valid
         // index.
         ASSERT_TRUE(platform::write_file(cache / to_hex(commit_of(2)) / "index.bin", "BRQ2"));
       },
       fmt::format("Unsupported or unrecognized index format at {{cache}}/{}/index.bin{}", twos,
                   unsupported)},
      {"top unrecognized",
       [](const std::filesystem::path& cache) {
         write_model(cache, commit_of(1), {});
         // Empties the top layer's own index.bin, so the failure comes before any base is looked
         // at.
         ASSERT_TRUE(platform::write_file(cache / to_hex(commit_of(1)) / "index.bin", ""));
       },
       fmt::format("Unsupported or unrecognized index format at {{cache}}/{}/index.bin{}", ones,
                   unsupported)},
      {"own base", [=](const std::filesystem::path& cache) { layer(cache, 1, 1); },
       fmt::format("layered index chain loops back to commit {}", ones)},
      {"two layers in a ring",
       [=](const std::filesystem::path& cache) {
         // Commit 1 sits on 2 and 2 on 1; the loop is reported at commit 1, where the walk began.
         layer(cache, 1, 2);
         layer(cache, 2, 1);
       },
       fmt::format("layered index chain loops back to commit {}", ones)},
  };
  for (const Case& c : cases) {
    TempDir cache;
    c.make(cache.path());
    // Every case opens commit 1, so each setup arranges commit 1 to be the top of the chain.
    auto reader = open_index_chain(index_directory_for(cache.path(), commit_of(1)), cache.path());
    ASSERT_FALSE(reader) << c.name;
    std::string expected = c.error;
    // Replaces only the first "{cache}", whose length is 7, with this case's real directory.
    if (auto at = expected.find("{cache}"); at != std::string::npos)
      expected.replace(at, 7, cache.path().string());
    EXPECT_EQ(reader.error().text(), expected) << c.name;
  }
}

TEST(OpenIndexChain, OpensSixtyFourLayersAndNoMore) {
  TempDir cache;
  write_model(cache.path(), commit_of(64), {{"d64"}, {{9, {0}}}});
  // Commit 64 is the bottom base and each commit c sits on c + 1, so commit 1 is the top of a
  // 64-layer chain with one document per layer.
  for (uint8_t c = 63; c >= 1; --c)
    write_model(cache.path(), commit_of(c), {{fmt::format("d{}", c)}, {{9, {0}}}},
                commit_of(c + 1));
  auto reader = open_chain(index_directory_for(cache.path(), commit_of(1)), cache);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->document_count(), 64u);
  EXPECT_EQ(drain(*must(reader->posting_list(9))).size(), 64u);
  // d1 belongs to the top layer, whose ids start after the 63 documents below it.
  EXPECT_EQ(reader->document_id("d1"), 63u);

  // Commit 100 on top of commit 1 makes 65 layers, one more than the chain may hold.
  write_model(cache.path(), commit_of(100), {}, commit_of(1));
  auto deeper = open_index_chain(index_directory_for(cache.path(), commit_of(100)), cache.path());
  ASSERT_FALSE(deeper);
  EXPECT_EQ(deeper.error().text(), "layered index chain is deeper than 64 indexes");
}

}  // namespace
}  // namespace brisq
