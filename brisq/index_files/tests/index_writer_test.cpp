/*
 * Tests write_disk_index and the write_index fixture by exact bytes and by round trip.
 * narrow_header builds the 16-byte version-6 header, and expected_manifest builds the manifest for
 * commit 0x11. read_back walks the table entries and decodes each record from postings.bin,
 * checking that the records sit back to back. The cases cover an empty index, a worked example,
 * random indexes reopened through open_disk_index and open_cached_index, an existing full index
 * kept without reading the stream, a layered index and those based on it replaced, unusable final
 * directories replaced, and failed writes that leave the cache empty.
 */
#include "brisq/index_files/index_writer.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <random>

#include "brisq/index_files/disk_index.hpp"
#include "brisq/index_files/serialization.hpp"
#include "brisq/little_endian.hpp"
#include "brisq/testing/index_fixture.hpp"
#include "brisq/testing/posting_record.hpp"
#include "platform/testing/must.hpp"
#include "platform/testing/temp_dir.hpp"

namespace brisq {
namespace {

using platform::testing::must;

using namespace brisq::testing;
using platform::testing::TempDir;

// A 4-byte magic then three little-endian 32-bit fields: the version 6, the entry count, and the
// metadata offset, which is 16 + 8 × entries, as in narrow_header(2, 32).
std::string narrow_header(uint32_t entries, uint32_t metadata_offset) {
  std::string out("BRQ2");
  le::append32(out, 6);
  le::append32(out, entries);
  le::append32(out, metadata_offset);
  return out;
}

IndexManifest expected_manifest(std::vector<std::string> paths) {
  IndexManifest m;
  m.commit_id = commit_of(0x11);
  m.hasher = kHasher;
  m.document_paths = std::move(paths);
  return m;
}

TEST(WriteDiskIndex, EmptyIndexIsTheNarrowHeaderAndTheArchive) {
  TempDir tmp;
  auto cache = tmp / "not" / "yet" / "there";
  // The cache does not exist yet; the writer has to create all three levels.
  auto dir = write_index(cache, commit_of(0x11), {}, {}, std::nullopt, 0);
  // The commit's 20 bytes of 0x11 name the directory with forty '1' hex digits, and the index is
  // installed at once, with no staging path left.
  EXPECT_EQ(dir.final_path, cache / std::string(40, '1'));
  EXPECT_FALSE(dir.staging_path);
  std::string index = read_bytes(dir.final_path / "index.bin");
  // 112 bytes: the 16-byte header with no table, then the 96-byte manifest.
  ASSERT_EQ(index.size(), 112u);
  EXPECT_EQ(index, narrow_header(0, 16) + must(build_index_manifest(expected_manifest({}))));
  EXPECT_EQ(read_bytes(dir.final_path / "postings.bin"), "");
  // The last argument, 0, comes back as git_revision.
  EXPECT_EQ(read_bytes(dir.final_path / "metadata.json"), R"({"version":4,"git_revision":0})");
  EXPECT_EQ(names_in(cache), std::vector<std::string>{std::string(40, '1')});
}

TEST(WriteDiskIndex, WorkedExampleIsByteExact) {
  TempDir tmp;
  // Ids come unsorted: the writer sorts each list.
  auto dir = write_index(tmp.path(), commit_of(0x11), {"README.md", "src/lib.rs"},
                         {{0x10, {200, 0}}, {0x20, {1}}}, std::nullopt, 12);
  std::string table;
  // Each entry is a hash and a postings offset, both 32-bit little-endian: 0x10 at offset 0 and
  // 0x20 at offset 5.
  for (uint32_t v : {0x10u, 0u, 0x20u, 5u}) le::append32(table, v);
  std::string index = read_bytes(dir.final_path / "index.bin");
  // 16 bytes of header, 16 bytes of table, and the 176-byte manifest.
  ASSERT_EQ(index.size(), 208u);
  EXPECT_EQ(index, narrow_header(2, 32) + table +
                       must(build_index_manifest(expected_manifest({"README.md", "src/lib.rs"}))));
  // Sorted, {200, 0} becomes compression 0, length 3, deltas 0 and 200 (0xC8 0x01): five bytes, so
  // the second record, 0 1 1 for id 1, starts at offset 5.
  EXPECT_EQ(read_bytes(dir.final_path / "postings.bin"),
            std::string("\x00\x03\x00\xC8\x01\x00\x01\x01", 8));
  EXPECT_EQ(read_bytes(dir.final_path / "metadata.json"), R"({"version":4,"git_revision":12})");
}

// Reads every posting list of an opened index back from postings.bin.
std::map<uint32_t, std::vector<uint32_t>> read_back(const DiskIndex& index,
                                                    const std::filesystem::path& postings) {
  std::string bytes = read_bytes(postings);
  auto all = std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  std::map<uint32_t, std::vector<uint32_t>> lists;
  // Records must follow one another in table order from offset 0 and fill the file exactly, which
  // is checked after the loop.
  uint64_t expected_offset = 0;
  for (uint32_t i = 0; i < index.entry_count(); ++i) {
    TableEntry entry = index.table_entry(i);
    EXPECT_EQ(entry.offset, expected_offset);
    uint64_t size = 0;
    // size receives the number of bytes the record took.
    auto ids = testing::decode_posting_record(all.subspan(entry.offset), &size);
    EXPECT_TRUE(ids) << entry.hash;
    if (ids) lists[entry.hash] = *ids;
    expected_offset += size;
  }
  EXPECT_EQ(expected_offset, bytes.size());
  return lists;
}

TEST(WriteDiskIndex, RandomIndexesRoundTripThroughOpen) {
  std::mt19937_64 rng(42);
  for (int round = 0; round < 12; ++round) {
    TempDir tmp;
    uint32_t documents = static_cast<uint32_t>(rng() % 400);
    std::vector<std::string> paths;
    for (uint32_t i = 0; i < documents; ++i)
      paths.push_back("src/" + std::string(rng() % 20, 'd') + "/file" + std::to_string(i) + ".c");
    Lists lists;
    std::map<uint32_t, std::vector<uint32_t>> expected;
    uint32_t hash = 0;
    for (int e = rng() % 2000; e > 0 && documents > 0; --e) {
      // Each key rises by 1 to 100000, so keys are unique and ascending; 2000 steps stay far below
      // 2^32.
      hash += 1 + static_cast<uint32_t>(rng() % 100000);
      std::vector<uint32_t> ids;
      for (int k = 1 + rng() % 40; k > 0; --k)
        ids.push_back(static_cast<uint32_t>(rng() % documents));
      std::sort(ids.begin(), ids.end());
      ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
      expected[hash] = ids;
      // The expected copy stays sorted while the writer gets the ids shuffled.
      std::shuffle(ids.begin(), ids.end(), rng);
      lists.emplace_back(hash, ids);
    }
    CommitId commit = commit_of(static_cast<uint8_t>(round));
    uint64_t revision = rng();
    auto dir = write_index(tmp.path(), commit, paths, lists, std::nullopt, revision);

    auto info = read_index_metadata(dir);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->metadata.git_revision, revision);
    auto opened = open_disk_index(dir);
    // A success holding a null index means the format was not recognized, so the message tells
    // that apart from an error.
    ASSERT_TRUE(opened && *opened) << (opened ? "unrecognized" : opened.error().full());
    const DiskIndex& index = **opened;
    // The writer produces the narrow table.
    EXPECT_FALSE(index.wide());
    EXPECT_EQ(index.commit_id(), commit);
    EXPECT_EQ(index.algorithm().name(), kHasher);
    EXPECT_EQ(read_back(index, dir.postings_path()), expected);
    ASSERT_EQ(index.document_count(), documents);
    for (uint32_t id = 0; id < documents; ++id) {
      EXPECT_EQ(index.manifest().document_path(id), paths[id]);
      EXPECT_EQ(index.manifest().find_document(paths[id]), id);
    }
    auto cached = open_cached_index(tmp.path(), commit);
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->document_count, documents);
    EXPECT_EQ(cached->directory.final_path, dir.final_path);
  }
}

TEST(WriteDiskIndex, AnExistingFullIndexIsKeptAndTheStreamLeftUnread) {
  TempDir tmp;
  auto first = write_index(tmp.path(), commit_of(1), {"a.rs"}, {{5, {0}}});
  std::string before = read_bytes(first.index_path());
  // A stream that would fail if read, and different documents: neither is looked at.
  for (std::optional<CommitId> base : {std::optional<CommitId>(), std::optional(commit_of(9))}) {
    auto again = write_disk_index(tmp.path(), commit_of(1), 7, {"b.rs", "c.rs"}, stream({}, 0),
                                  kHasher, base);
    ASSERT_TRUE(again) << again.error().full();
    EXPECT_EQ(again->final_path, first.final_path);
  }
  // The index file is byte for byte what the first write left.
  EXPECT_EQ(read_bytes(first.index_path()), before);
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{to_hex(commit_of(1))});
}

TEST(WriteDiskIndex, AFullIndexReplacesALayeredOneAndWhatIsLayeredOnIt) {
  TempDir tmp;
  CommitId commit = commit_of(0xAA);
  // A layered index for commit, based on commit_of(0x01).
  write_index(tmp.path(), commit, {"old.rs"}, {}, commit_of(0x01));
  // One index layered on the commit (named in capitals) and one on another commit.
  auto dependent = write_index(tmp.path(), commit_of(0xBB), {"x.rs"}, {}, commit);
  std::string upper = tmp / std::string(40, 'B');
  ASSERT_TRUE(platform::rename(dependent.final_path, upper));
  // Based on a different commit, so replacing commit must leave it alone.
  auto unrelated = write_index(tmp.path(), commit_of(0xCC), {"y.rs"}, {}, commit_of(0x02));
  EXPECT_FALSE(open_cached_index(tmp.path(), commit));  // layered counts as absent

  write_index(tmp.path(), commit, {"new.rs", "more.rs"});
  auto cached = open_cached_index(tmp.path(), commit);
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->document_count, 2u);
  // Only the new full index and the unrelated one are left; the dependent is gone even under its
  // capitals name.
  EXPECT_EQ(names_in(tmp.path()),
            (std::vector<std::string>{std::string(40, 'a'), std::string(40, 'c')}));
  EXPECT_TRUE(open_complete_index(unrelated));
}

// A final directory that does not hold a usable index must not block the cache for ever.
TEST(WriteDiskIndex, ReplacesAnUnusableFinalDirectory) {
  struct Case {
    const char* name;
    void (*spoil)(const std::filesystem::path& final_dir);
  };
  std::vector<Case> cases = {
      {"index.bin is garbage",
       [](const auto& d) { ASSERT_TRUE(platform::write_file(d / "index.bin", "BRQ2 nonsense")); }},
      {"index.bin of another version",
       [](const auto& d) {
         // The magic followed by a version field of 8, then 100 zero bytes.
         ASSERT_TRUE(platform::write_file(
             d / "index.bin", std::string("BRQ2\x08\0\0\0", 8) + std::string(100, '\0')));
       }},
      {"stale metadata.json",
       [](const auto& d) {
         ASSERT_TRUE(
             platform::write_file(d / "metadata.json", R"({"version":3,"git_revision":1})"));
       }},
      {"invalid metadata.json",
       [](const auto& d) { ASSERT_TRUE(platform::write_file(d / "metadata.json", "{")); }},
      {"postings.bin missing",
       [](const auto& d) { ASSERT_TRUE(platform::remove_file(d / "postings.bin")); }},
      {"a file in its place",
       [](const auto& d) {
         ASSERT_TRUE(platform::remove_all(d));
         ASSERT_TRUE(platform::write_file(d, "x"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    CommitId commit = commit_of(0x42);
    auto old = write_index(tmp.path(), commit, {"old.rs"});
    // Each spoiling has to make the cached index unusable, which the next assertion confirms
    // before the rewrite.
    c.spoil(old.final_path);
    ASSERT_FALSE(open_cached_index(tmp.path(), commit));

    auto written = write_index(tmp.path(), commit, {"a.rs", "b.rs", "c.rs"});
    // The new index lands at the spoiled directory's path rather than beside it.
    EXPECT_EQ(written.final_path, old.final_path);
    auto cached = open_cached_index(tmp.path(), commit);
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->document_count, 3u);
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{to_hex(commit)});
  }
}

TEST(WriteDiskIndex, AFailedWriteLeavesNothingBehind) {
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    // The stream item that fails; SIZE_MAX means none does, so the error comes later, from the
    // metadata.
    size_t fail_at;
    std::string text;
  };
  std::vector<Case> cases = {
      {"error item", {"a.rs"}, 1, "spill file went missing"},
      {"error item first", {"a.rs"}, 0, "spill file went missing"},
      {"repeated path", {"a.rs", "b.rs", "a.rs"}, SIZE_MAX, "failed to serialize metadata"},
      {"path not UTF-8", {"a.rs", "caf\xE9.rs"}, SIZE_MAX, "failed to serialize metadata"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    auto written = write_disk_index(tmp.path(), commit_of(3), 1, c.paths,
                                    stream({{1, {0}}, {2, {0}}}, c.fail_at), kHasher);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().text(), c.text);
    // Neither a staging nor a final directory remains after a failed write.
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace brisq
