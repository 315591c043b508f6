/*
 * Tests the definitions.bin format at the byte level: exact encodings of small indexes, inline and
 * out-of-line names, the ordering and limits of lookups, the size limit, and the errors for
 * damaged input. Most tests encode a DefinitionIndexBuilder with encode and open the bytes from a
 * memory file with open_bytes, which never touches the path-keyed cache. The last three write real
 * files and go through open_definition_index to test caching, replacement at a path and
 * least-recently-used eviction. A brute-force test flips every bit and truncates at every length,
 * using read_from to check that any answer comes from bytes inside the file.
 */
#include "brisq/definitions/definition_index_file.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brisq/definitions/definition_index_cache.hpp"
#include "brisq/definitions/definition_index_writer.hpp"
#include "brisq/little_endian.hpp"
#include "platform/files.hpp"
#include "platform/testing/must.hpp"
#include "platform/testing/temp_dir.hpp"

namespace brisq {
namespace {

using platform::testing::must;

// Renders bytes as uppercase hex, two digits per byte with the high nibble first, so the name "f"
// becomes 66; failing checks print whole files this way.
std::string hex(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Takes the builder by value so callers may pass temporaries; on an encoding error it records a
// nonfatal failure and returns an empty string so the test can go on.
std::string encode(DefinitionIndexBuilder builder) {
  auto bytes = encode_definition_index(std::move(builder));
  if (!bytes) ADD_FAILURE() << bytes.error().full();
  return bytes ? *bytes : std::string();
}

// Opens `bytes` as a definitions.bin held in memory, as open_definition_index would.
platform::Result<std::shared_ptr<const DefinitionIndex>> open_bytes(std::string_view bytes) {
  // A memory file has no path, so this bypasses the definition index cache entirely.
  auto file = TRY(platform::create_memory_file("definitions"));
  TRY(platform::write_all(file.get(), bytes));
  auto map = TRY(platform::MappedFile::map_read(file.get()));
  return DefinitionIndex::open(std::move(file), std::move(map));
}

Definition def(uint32_t doc, uint32_t length, uint32_t line, uint32_t column,
               DefinitionKind kind = DefinitionKind::kFunction) {
  // Every test definition spans one character on a single line: the end is the same line, one
  // column further.
  return {doc, length, line, column, line, column + 1, kind};
}

TEST(DefinitionIndexFile, WritesTheWorkedExample) {
  DefinitionIndexBuilder builder;
  builder.file_lengths[0] = 100;
  builder.definitions_by_name["f"].push_back({0, 100, 2, 4, 2, 5, DefinitionKind::kFunction});
  std::string bytes = encode(builder);
  // The whole encoding is compared, so any change to field order, width or padding fails here
  // first.
  EXPECT_EQ(hex(bytes),
            "00000000640000000000000002000000040000000200000005000000090000006"
            "6FFFFFFFFFFFFFFE0FFFFFF0100000001000000CCFFFFFF01000000E4FFFFFF01000000");
  auto index = open_bytes(bytes);
  ASSERT_TRUE(index) << index.error().full();
  EXPECT_EQ((*index)->find_definitions("f", 10), builder.definitions_by_name["f"]);
  EXPECT_EQ((*index)->find_definitions("g", 10), std::vector<Definition>{});

  // An empty builder still encodes to a small non-empty file, which opens and answers every lookup
  // with nothing.
  std::string empty = encode({});
  EXPECT_EQ(hex(empty), "01000000FCFFFFFF00000000F4FFFFFF00000000");
  auto opened = open_bytes(empty);
  ASSERT_TRUE(opened);
  EXPECT_TRUE((*opened)->find_definitions("f", 10).empty());
  EXPECT_TRUE((*opened)->find_definitions_in_file("f", 0, 10).empty());
}

TEST(DefinitionIndexFile, StoresShortNamesInlineAndLongOnesOutOfLine) {
  struct Case {
    std::string name;
    std::string field;  // first bytes of the name entry, in hex
  };
  // The cases sit on the boundary: eight bytes are stored in the entry itself, nine or more
  // elsewhere.
  const Case cases[] = {
      {"", "FFFFFFFFFFFFFFFF"},
      {"abcdefgh", "6162636465666768"},
      {"abcdefghi", "89000000"},
      {std::string(100, 'x'), "A4010000"},
  };
  for (const auto& c : cases) {
    DefinitionIndexBuilder builder;
    builder.file_lengths[3] = 7;
    builder.definitions_by_name[c.name].push_back(def(3, 7, 1, 2));
    std::string bytes = encode(builder);
    // The one name entry sits just before the root.
    std::string entry = bytes.substr(bytes.size() - 36, 16);
    // Only as many hex digits as field holds are compared.
    EXPECT_EQ(hex(entry).substr(0, c.field.size()), c.field) << c.name;
    auto index = open_bytes(bytes);
    ASSERT_TRUE(index) << index.error().full();
    EXPECT_EQ((*index)->find_definitions(c.name, 5), std::vector{def(3, 7, 1, 2)}) << c.name;
    // "abcdefg" is a prefix of two of the names, so this checks that lookups match whole names
    // only.
    EXPECT_TRUE((*index)->find_definitions("abcdefg", 5).empty());
  }
}

TEST(DefinitionIndexFile, LooksUpSortedRecordsWithinLimits) {
  DefinitionIndexBuilder builder;
  // Documents are added out of order, and each gets length 10 times its id, so each expected
  // length shows which file-table entry it must come from.
  for (uint32_t doc : {4u, 1u, 2u, 6u}) builder.file_lengths[doc] = 10 * doc;
  auto& list = builder.definitions_by_name["run"];
  list = {def(6, 60, 0, 0), def(2, 20, 5, 1), def(1, 10, 3, 0), def(2, 20, 1, 9),
          def(1, 10, 3, 2, DefinitionKind::kClass)};
  builder.definitions_by_name["a"].push_back(def(9, 0, 0, 0));  // no such document
  builder.definitions_by_name["ab"].push_back(def(4, 40, 0, 0));
  auto index = open_bytes(encode(builder));
  ASSERT_TRUE(index) << index.error().full();
  const DefinitionIndex& i = **index;

  // A limit of zero returns nothing rather than meaning no limit.
  EXPECT_TRUE(i.find_definitions("run", 0).empty());
  EXPECT_EQ(i.find_definitions("run", 2),
            (std::vector{def(1, 10, 3, 0), def(1, 10, 3, 2, DefinitionKind::kClass)}));
  EXPECT_EQ(i.find_definitions("run", 99).size(), 5u);
  // The only record of "a" names document 9, which has no file-table entry, so it is dropped.
  EXPECT_TRUE(i.find_definitions("a", 99).empty());
  EXPECT_EQ(i.find_definitions("ab", 99), std::vector{def(4, 40, 0, 0)});
  // A prefix of a stored name matches nothing.
  EXPECT_TRUE(i.find_definitions("r", 99).empty());

  EXPECT_EQ(i.find_definitions_in_file("run", 2, 99),
            (std::vector{def(2, 20, 1, 9), def(2, 20, 5, 1)}));
  EXPECT_EQ(i.find_definitions_in_file("run", 2, 1), std::vector{def(2, 20, 1, 9)});
  EXPECT_TRUE(i.find_definitions_in_file("run", 2, 0).empty());
  // Ids with no file-table entry return nothing, even for a name that has records elsewhere.
  for (uint32_t missing : {0u, 3u, 5u, 7u}) {
    EXPECT_TRUE(i.find_definitions_in_file("run", missing, 99).empty()) << missing;
  }
  EXPECT_TRUE(i.find_definitions_in_file("a", 9, 99).empty());
}

TEST(DefinitionIndexFile, RefusesFilesOverTheSizeLimit) {
  EXPECT_EQ(kMaxDefinitionIndexSize, 268435456u);
  DefinitionIndexBuilder builder;
  builder.file_lengths[0] = 1;
  builder.definitions_by_name["name"].push_back(def(0, 1, 0, 0));
  // 8 (file table) + 24 (record) + 16 (name entry) + 20 (root).
  EXPECT_TRUE(encode_definition_index(builder, 68));
  // One byte under the exact size fails, and the message gives the limit that was used.
  auto refused = encode_definition_index(builder, 67);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "definition index exceeds 67 byte limit");
}

TEST(DefinitionIndexFile, RefusesDamagedFilesWithTheirError) {
  DefinitionIndexBuilder builder;
  builder.file_lengths[0] = 100;
  builder.definitions_by_name["f"].push_back(def(0, 100, 2, 4));
  std::string good = encode(builder);  // the worked example: name table at 32, root at 48

  std::string version2 = good;
  // Byte 48 begins the root, so changing only it gives the version error rather than the generic
  // one.
  version2[48] = 2;
  std::string tables_overlap = good;
  tables_overlap[60] = static_cast<char>(0xE0);  // name table at 28, inside the records
  std::string name_table_first = good;
  name_table_first[52] = static_cast<char>(0xEC);  // file table at 32..40, after the names
  struct Case {
    std::string bytes;
    const char* error;
  };
  // All structural damage shares one message; only an unknown version is told apart.
  const Case cases[] = {
      {good.substr(0, 19), "failed to deserialize definition index"},
      {std::string(22, '\0'), "failed to deserialize definition index"},
      {good.substr(1), "failed to deserialize definition index"},
      {tables_overlap, "failed to deserialize definition index"},
      {name_table_first, "failed to deserialize definition index"},
      {version2, "unsupported definition index version"},
  };
  for (const auto& c : cases) {
    auto index = open_bytes(c.bytes);
    ASSERT_FALSE(index) << hex(c.bytes);
    EXPECT_EQ(index.error().text(), c.error) << hex(c.bytes);
  }
}

// Whether `found` was read from `bytes`: its record (up to the kind) and its document's
// file-table entry both lie in them. A read past the end of the file, into the rest of
// the mapped page, is invisible even to the sanitizers but fails this.
bool read_from(std::string_view bytes, const Definition& found) {
  // Rebuilds the bytes a record would hold: five little-endian 32-bit fields, then the kind plus
  // one in a single byte.
  std::string record;
  for (uint32_t field : {found.document_id, found.start_line, found.start_column, found.end_line,
                         found.end_column}) {
    le::append32(record, field);
  }
  record += static_cast<char>(static_cast<uint8_t>(found.kind) + 1);
  // The file-table entry pairs a document id with its length, both little-endian 32-bit.
  std::string entry;
  le::append32(entry, found.document_id);
  le::append32(entry, found.file_length);
  // Finding both sequences anywhere in bytes is enough; their positions are not checked.
  return bytes.find(record) != bytes.npos && bytes.find(entry) != bytes.npos;
}

// Every single-bit flip and every truncation of a file with long names, several
// documents and several names either fails to open or answers lookups from inside
// the file.
TEST(DefinitionIndexFile, DamagedBytesNeverReadOutsideTheFile) {
  DefinitionIndexBuilder builder;
  // Two names are longer than eight bytes, so out-of-line name storage is among the damaged bytes
  // too.
  std::vector<std::string> names = {"a", "longer_name_than_eight", "mid", std::string(70, 'z')};
  for (uint32_t doc = 0; doc < 3; ++doc) {
    builder.file_lengths[doc] = 100 + doc;
    // The records carry length 0, while the file table gives 100 plus the document, and read_from
    // matches the found length against the file-table bytes.
    for (const auto& name : names) builder.definitions_by_name[name].push_back(def(doc, 0, doc, 1));
  }
  std::string good = encode(builder);
  size_t checked = 0;  // definitions found in damaged files
  auto query = [&](const std::string& bytes) {
    auto index = open_bytes(bytes);
    // Failing to open is an acceptable outcome; only files that do open are checked.
    if (!index) return;
    for (const auto& name : names) {
      for (const auto& found : (*index)->find_definitions(name, 100)) {
        EXPECT_TRUE(read_from(bytes, found)) << hex(bytes);
        ++checked;
      }
      // Document 3 has no entry, so this also covers lookups in a missing document over damaged
      // tables.
      for (uint32_t doc = 0; doc < 4; ++doc) {
        for (const auto& found : (*index)->find_definitions_in_file(name, doc, 100)) {
          EXPECT_TRUE(read_from(bytes, found)) << hex(bytes);
        }
      }
    }
  };
  // good.size() times 8 variants, each differing from the good file in exactly one bit.
  for (size_t at = 0; at < good.size(); ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string flipped = good;
      flipped[at] = static_cast<char>(flipped[at] ^ (1 << bit));
      query(flipped);
    }
  }
  // Every proper prefix, from empty up to one byte short of the whole file.
  for (size_t length = 0; length < good.size(); ++length) query(good.substr(0, length));
  // Guards against a vacuous pass in which no damaged file ever opens and answers.
  EXPECT_GT(checked, 0u);
}

TEST(DefinitionIndexFile, WritesAndOpensThroughTheCache) {
  platform::testing::TempDir dir;
  // A missing path is an error with its own message, not an empty index.
  auto missing = open_definition_index(dir / "definitions.bin");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "failed to open definition index");

  DefinitionIndexBuilder builder;
  builder.file_lengths[0] = 5;
  builder.definitions_by_name["x"].push_back(def(0, 5, 0, 0));
  ASSERT_TRUE(write_definition_index(builder, dir.held(), "definitions.bin"));
  // Writing alone does not cache the file; the first open does, and a later open returns the same
  // shared instance.
  EXPECT_FALSE(is_definition_index_cached(dir / "definitions.bin"));
  auto index = open_definition_index(dir / "definitions.bin");
  ASSERT_TRUE(index) << index.error().full();
  EXPECT_TRUE(is_definition_index_cached(dir / "definitions.bin"));
  EXPECT_EQ(must(open_definition_index(dir / "definitions.bin")), *index);

  ASSERT_TRUE(platform::make_dir(dir / "a folder"));
  // Writing under a name already taken by a directory fails with the write error.
  auto unwritable = write_definition_index(builder, dir.held(), "a folder");
  ASSERT_FALSE(unwritable);
  EXPECT_EQ(unwritable.error().text(), "failed to write definition index");
}

// Installing an index replaces its directory; a cached mapping of the old file must not
// answer for the new one.
TEST(DefinitionIndexCache, ReopensAFileReplacedAtItsPath) {
  platform::testing::TempDir dir;
  auto path = dir / "definitions.bin";
  DefinitionIndexBuilder old_builder;
  old_builder.definitions_by_name["old"].push_back(def(0, 0, 0, 0));
  ASSERT_TRUE(write_definition_index(old_builder, dir.held(), "definitions.bin"));
  auto old_index = open_definition_index(path);
  ASSERT_TRUE(old_index);

  DefinitionIndexBuilder new_builder;
  new_builder.file_lengths[0] = 1;
  new_builder.definitions_by_name["new"].push_back(def(0, 1, 0, 0));
  ASSERT_TRUE(write_definition_index(new_builder, dir.held(), "next.bin"));
  ASSERT_TRUE(platform::rename(dir / "next.bin", path));
  // The cache notices that the file at the path is no longer the one it mapped, reports it
  // uncached, and the next open maps the new file.
  EXPECT_FALSE(is_definition_index_cached(path));
  auto new_index = open_definition_index(path);
  ASSERT_TRUE(new_index);
  // A different instance, which answers from the new contents.
  EXPECT_NE(*new_index, *old_index);
  EXPECT_EQ((*new_index)->find_definitions("new", 5).size(), 1u);
  EXPECT_TRUE(is_definition_index_cached(path));
}

TEST(DefinitionIndexCache, EvictsTheLeastRecentlyUsedAtThe33rdFile) {
  platform::testing::TempDir dir;
  std::vector<std::filesystem::path> paths;
  // Two more files than the cache holds, so two evictions can be observed.
  for (size_t i = 0; i <= kDefinitionIndexCacheSize + 1; ++i) {
    paths.push_back(dir / fmt::format("d{}.bin", i));
    // Empty builders suffice; only which file is cached matters here.
    ASSERT_TRUE(write_definition_index({}, dir.held(), paths.back().filename()));
  }
  // Files 0 to 31 fill the cache; using 0 again moves it to the front.
  std::shared_ptr<const DefinitionIndex> first;
  for (size_t i = 0; i < kDefinitionIndexCacheSize; ++i) {
    auto index = open_definition_index(paths[i]);
    ASSERT_TRUE(index);
    // Holding file 1 keeps its index alive after the cache evicts it, for the last check.
    if (i == 1) first = *index;
  }
  ASSERT_TRUE(open_definition_index(paths[0]));
  // The 33rd file evicts 1, the least recently used; the 34th evicts 2.
  ASSERT_TRUE(open_definition_index(paths[32]));
  EXPECT_TRUE(is_definition_index_cached(paths[0]));
  EXPECT_FALSE(is_definition_index_cached(paths[1]));
  EXPECT_TRUE(is_definition_index_cached(paths[2]));
  ASSERT_TRUE(open_definition_index(paths[33]));
  EXPECT_FALSE(is_definition_index_cached(paths[2]));
  EXPECT_TRUE(is_definition_index_cached(paths[0]));
  // An evicted index stays usable by whoever holds it.
  EXPECT_TRUE(first->find_definitions("x", 1).empty());
}

}  // namespace
}  // namespace brisq
