/*
 * Tests definition lookups through IndexReader, on a single disk index and on an overlay chained
 * to a base. write builds an index directory in the cache, optionally with a definitions file
 * whose file table gives document i the length 100 + i, so at() predicts the records a base or
 * single index returns. open_reader opens the chain from that directory, and find and find_in turn
 * query errors into test failures with empty results.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brisq/index_files/layered_index.hpp"
#include "brisq/testing/index_fixture.hpp"
#include "platform/files.hpp"
#include "platform/testing/temp_dir.hpp"

namespace brisq {
namespace {

using testing::commit_of;
using testing::kHasher;
using testing::stream;

// A definition of `name` on `line` of `document`, as the lookups return it.
Definition at(uint32_t document, uint32_t line) {
  // The length 100 + document matches what write puts in the file table for that document, so
  // expected records compare whole.
  return {document, 100 + document, line, 0, line, 1, DefinitionKind::kFunction};
}

// (name, document, line) triples.
struct Defined {
  std::string name;
  uint32_t document;
  uint32_t line;
};

IndexDirectory write(const std::filesystem::path& cache, uint8_t commit,
                     std::vector<std::string> paths, std::optional<std::vector<Defined>> defined,
                     std::optional<CommitId> base = std::nullopt,
                     std::vector<uint32_t> removed = {}) {
  // Left empty when defined is absent, so the index is written without a definitions file.
  std::optional<DefinitionIndexBuilder> definitions;
  if (defined) {
    definitions.emplace();
    for (uint32_t i = 0; i < paths.size(); ++i) definitions->file_lengths[i] = 100 + i;
    for (const auto& d : *defined)
      definitions->definitions_by_name[d.name].push_back(at(d.document, d.line));
  }
  auto written = write_disk_index(cache, commit_of(commit), 1, std::move(paths), stream({}),
                                  kHasher, base, std::move(removed), std::move(definitions));
  if (!written) ADD_FAILURE() << written.error().full();
  return written ? *written : IndexDirectory{};
}

std::unique_ptr<IndexReader> open_reader(const IndexDirectory& dir,
                                         const std::filesystem::path& cache) {
  auto reader = open_index_chain(dir, cache);
  if (!reader) ADD_FAILURE() << reader.error().full();
  return reader ? std::move(*reader) : nullptr;
}

std::vector<Definition> find(const IndexReader& reader, std::string_view name, uint64_t limit) {
  auto found = reader.find_definitions(name, limit);
  if (!found) ADD_FAILURE() << found.error().full();
  return found ? *found : std::vector<Definition>{};
}

std::vector<Definition> find_in(const IndexReader& reader, std::string_view name, uint32_t id,
                                uint64_t limit = 10) {
  auto found = reader.find_definitions_in_file(name, id, limit);
  if (!found) ADD_FAILURE() << found.error().full();
  return found ? *found : std::vector<Definition>{};
}

TEST(DefinitionQueries, ADiskIndexAnswersFromItsDefinitionsFile) {
  platform::testing::TempDir cache;
  auto dir = write(cache.path(), 1, {"a.c", "b.c"}, std::vector<Defined>{{"f", 1, 3}, {"f", 0, 2}});
  auto reader = open_reader(dir, cache.path());
  ASSERT_TRUE(reader);
  EXPECT_TRUE(reader->has_definitions());
  EXPECT_TRUE(reader->definitions_cached());  // the writer opened it
  // Results are sorted by document although f was added for document 1 first; a limit of 1 keeps
  // document 0.
  EXPECT_EQ(find(*reader, "f", 10), (std::vector{at(0, 2), at(1, 3)}));
  EXPECT_EQ(find(*reader, "f", 1), (std::vector{at(0, 2)}));
  EXPECT_EQ(find_in(*reader, "f", 1), (std::vector{at(1, 3)}));
  EXPECT_TRUE(find(*reader, "g", 10).empty());

  // A file damaged after the index was opened is an error of the query, not a crash.
  ASSERT_TRUE(platform::write_file(cache.path() / "bad", "not a definition index"));
  // Replacing the file at its path leaves the reader's definitions uncached; the next query opens
  // the new bytes and reports their error.
  ASSERT_TRUE(platform::rename(cache.path() / "bad", dir.definitions_path()));
  EXPECT_FALSE(reader->definitions_cached());
  auto damaged = reader->find_definitions("f", 10);
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().text(), "failed to deserialize definition index");

  auto plain = open_reader(write(cache.path(), 2, {"a.c"}, std::nullopt), cache.path());
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->has_definitions());
  EXPECT_FALSE(plain->definitions_cached());
  // An index without definitions answers with empty results, not errors.
  EXPECT_TRUE(find(*plain, "f", 10).empty());
  EXPECT_TRUE(find_in(*plain, "f", 0).empty());
}

// Base: a.c (0), b.c (1, removed by the overlay), c.c (2). Overlay: d.c (3), e.c (4).
TEST(DefinitionQueries, ALayeredIndexPutsTheOverlayFirstAndHidesRemovedDocuments) {
  platform::testing::TempDir cache;
  write(cache.path(), 1, {"a.c", "b.c", "c.c"},
        std::vector<Defined>{{"f", 0, 0}, {"f", 1, 1}, {"f", 2, 2}, {"g", 1, 0}});
  // Document 1 here is the overlay's own second file, e.c, which the chain numbers 4 after the
  // base's three; {1} removes base document 1.
  auto top =
      write(cache.path(), 2, {"d.c", "e.c"}, std::vector<Defined>{{"f", 1, 5}}, commit_of(1), {1});
  auto reader = open_reader(top, cache.path());
  ASSERT_TRUE(reader);
  EXPECT_TRUE(reader->has_definitions());
  EXPECT_TRUE(reader->definitions_cached());

  // Overlay records keep their own file lengths, from the overlay's file table.
  Definition overlay_f = {4, 101, 5, 0, 5, 1, DefinitionKind::kFunction};
  // The overlay's hits come before the base's, and base document 1 is hidden, so its f and its
  // only g vanish.
  EXPECT_EQ(find(*reader, "f", 10), (std::vector{overlay_f, at(0, 0), at(2, 2)}));
  EXPECT_EQ(find(*reader, "f", 1), (std::vector{overlay_f}));
  EXPECT_EQ(find(*reader, "f", 2), (std::vector{overlay_f, at(0, 0)}));
  EXPECT_TRUE(find(*reader, "f", 0).empty());
  EXPECT_TRUE(find(*reader, "g", 10).empty());

  EXPECT_EQ(find_in(*reader, "f", 0), (std::vector{at(0, 0)}));
  EXPECT_TRUE(find_in(*reader, "f", 1).empty());
  EXPECT_EQ(find_in(*reader, "f", 4), (std::vector{overlay_f}));
  EXPECT_TRUE(find_in(*reader, "f", 3).empty());
  // Id 3 is d.c, which defines nothing, and 5 is past the last document of the chain.
  EXPECT_TRUE(find_in(*reader, "f", 5).empty());

  // An overlay without definitions: the chain has none, though the base answers for
  // its own documents.
  auto bare =
      open_reader(write(cache.path(), 3, {"x.c"}, std::nullopt, commit_of(1)), cache.path());
  ASSERT_TRUE(bare);
  // has_definitions is false when the top layer lacks definitions, and name-wide lookups come back
  // empty, while find_definitions_in_file still reaches the base for its own documents.
  EXPECT_FALSE(bare->has_definitions());
  EXPECT_FALSE(bare->definitions_cached());
  EXPECT_TRUE(find(*bare, "f", 10).empty());
  EXPECT_EQ(find_in(*bare, "f", 2), (std::vector{at(2, 2)}));
  // x.c is document 3 of this chain, and its layer has no definitions file to answer from.
  EXPECT_TRUE(find_in(*bare, "f", 3).empty());
}

}  // namespace
}  // namespace brisq
