/*
 * Tests reading posting lists and whole indexes. The PostingRecords fixture writes raw bytes as a
 * postings.bin and decodes the record at an offset with read_posting_list, covering each edge of
 * the record layout and its bounds errors, and then how an iterator bounds and skips. The
 * DiskIndexQueries cases write indexes with write_model and read them back through
 * open_index_chain and expect_reads_as. They include random Models, a table rewritten in the wide
 * form, a default commit id, paths matched byte for byte, and a postings file damaged under an
 * open index.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "brisq/index_files/disk_index.hpp"
#include "brisq/index_files/layered_index.hpp"
#include "brisq/index_files/posting_list_reader.hpp"
#include "brisq/index_files/tests/index_model.hpp"
#include "brisq/testing/index_fixture.hpp"
#include "platform/files.hpp"
#include "platform/testing/temp_dir.hpp"

namespace brisq {
namespace {

using namespace brisq::testing;
using platform::testing::TempDir;
namespace fs = std::filesystem;

// Every id of a posting list, or the error's full text.
struct Read {
  // Empty when reading failed.
  std::vector<uint32_t> ids;
  // Empty on success; the defaulted == compares ids and error together, so a case checks both at
  // once.
  std::string error;
  // Lets gtest print a Read when a comparison fails.
  bool operator==(const Read&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Read& read) {
  out << "{";
  for (uint32_t id : read.ids) out << id << " ";
  return out << "} " << read.error;
}

Read read_list(platform::Result<std::unique_ptr<PostingIter>> list) {
  // On failure the ids stay empty and the error's full text is kept.
  if (!list) return {{}, list.error().full()};
  return {drain(**list), ""};
}

class PostingRecords : public ::testing::Test {
 protected:
  // The list at offset of a postings.bin holding exactly these bytes.
  Read read_at(const std::string& bytes, uint64_t offset = 0) {
    // Each call writes its bytes to the same path in the fixture's directory.
    fs::path path = tmp_ / "postings.bin";
    EXPECT_TRUE(platform::write_file(path, bytes));
    auto fd = platform::open_read(path);
    EXPECT_TRUE(fd);
    return read_list(read_posting_list(fd->get(), offset));
  }
  TempDir tmp_;
};

// Each value becomes one byte, so a byte table can be written as plain integers from 0 to 255.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

TEST_F(PostingRecords, DecodeEveryEdgeOfTheRecordLayout) {
  struct Case {
    const char* name;
    std::string file;
    uint64_t offset;
    Read expected;
  };
  // A compression byte 0, then nine continuation bytes that carry 63 zero bits; the tenth byte
  // appended by each case sets the bits from 2^63 upward.
  std::string ten_byte_length = bytes({0, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80});
  // 0x80 0x01 encodes 128 as the payload length, and the 128 deltas of 1, counted from 0, give ids
  // 1 to 128.
  std::string ramp = bytes({0, 0x80, 0x01});  // 128 ids of delta 1: a two-byte length
  std::vector<uint32_t> ramp_ids;
  for (uint32_t i = 1; i <= 128; ++i) {
    ramp += '\x01';
    ramp_ids.push_back(i);
  }
  // A record is a compression byte (only 0 is accepted), a LEB128 payload length, then LEB128
  // deltas, the first counted from 0. For example, 0 4 | 3 2 0xC3 1 reads deltas 3, 2 and 0x43 +
  // 128 = 195, so the ids are 3, 5 and 200. A bad delta at the end of a payload ends the list
  // without an error. A bad length, a bad compression byte or a bad offset gives an error.
  std::vector<Case> cases = {
      {"ids 3 5 200", bytes({0, 4, 3, 2, 0xC3, 1}), 0, {{3, 5, 200}, ""}},
      {"single id 0", bytes({0, 1, 0}), 0, {{0}, ""}},
      {"empty payload", bytes({0, 0}), 0, {{}, ""}},
      {"two-byte delta", bytes({0, 4, 5, 3, 0x80, 1}), 0, {{5, 8, 136}, ""}},
      {"payload longer than the head read", ramp, 0, {ramp_ids, ""}},
      {"record after another", bytes({0, 1, 7, 0, 2, 1, 1}), 3, {{1, 2}, ""}},
      {"repeat id", bytes({0, 2, 4, 0}), 0, {{4, 4}, ""}},
      {"ids wrap modulo 2^32",
       bytes({0, 6, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 1}),
       0,
       {{0xFFFFFFFF, 0}, ""}},
      {"payload ends inside a delta", bytes({0, 2, 5, 0x80}), 0, {{5}, ""}},
      {"fifth delta byte 15", bytes({0, 5, 0x80, 0x80, 0x80, 0x80, 0x0F}), 0, {{4026531840u}, ""}},
      {"fifth delta byte 16 ends the list",
       bytes({0, 7, 1, 0x80, 0x80, 0x80, 0x80, 0x10, 1}),
       0,
       {{1}, ""}},
      {"fifth delta byte continues",
       bytes({0, 7, 1, 0x80, 0x80, 0x80, 0x80, 0x80, 1}),
       0,
       {{1}, ""}},
      {"compression 1", bytes({1, 1, 0}), 0, {{}, "Unknown compression type: 1"}},
      {"compression 255", bytes({0xFF}), 0, {{}, "Unknown compression type: 255"}},
      {"only the compression byte", bytes({0}), 0, {{}, "BufferUnderflow"}},
      {"length cut off by the file", bytes({0, 1, 9, 0, 0x80}), 3, {{}, "BufferUnderflow"}},
      {"ten-byte length, last byte 2", ten_byte_length + '\x02', 0, {{}, "NumericOverflow"}},
      {"ten-byte length, last byte 0x81", ten_byte_length + '\x81', 0, {{}, "NumericOverflow"}},
      {"ten-byte length, last byte 1",
       ten_byte_length + '\x01',
       0,
       {{},
        "posting list at offset 0 claims 9223372036854775808 bytes past the end of the postings "
        "file (11 bytes)"}},
      {"largest length",
       bytes({0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1}),
       0,
       {{},
        "posting list at offset 0 claims 18446744073709551615 bytes past the end of the postings "
        "file (11 bytes)"}},
      {"one byte past the end",
       bytes({0, 3, 1, 2}),
       0,
       {{}, "posting list at offset 0 claims 3 bytes past the end of the postings file (4 bytes)"}},
      {"offset at the end", bytes({0, 1, 0}), 3, {{}, "posting list offset 3 is out of range"}},
      {"offset past off_t",
       bytes({0, 1, 0}),
       0x8000'0000'0000'0000,
       {{}, "posting list offset 9223372036854775808 is out of range"}},
      {"empty file", "", 0, {{}, "posting list offset 0 is out of range"}},
  };
  // The name is streamed with each failure so that a broken case can be found.
  for (const Case& c : cases) EXPECT_EQ(read_at(c.file, c.offset), c.expected) << c.name;
}

TEST_F(PostingRecords, BoundsCountUnreadBytesAndSkipsCountWhatIsLeft) {
  fs::path path = tmp_ / "postings.bin";
  // Length 5 and deltas 5, 3, 128 (0x80 0x01) and 1 give the ids 5, 8, 136 and 137.
  ASSERT_TRUE(platform::write_file(path, bytes({0, 5, 5, 3, 0x80, 1, 1})));
  auto fd = platform::open_read(path);
  ASSERT_TRUE(fd);
  auto list = read_posting_list(fd->get(), 0);
  ASSERT_TRUE(list) << list.error().full();
  PostingIter& iter = **list;
  // The bound counts unread payload bytes; an id takes at least one byte, so five bytes allow at
  // most five ids.
  EXPECT_EQ(iter.remaining_bound(), 5u);
  // No upper bound is given, and no lower one beyond 0.
  EXPECT_EQ(iter.size_hint(), (SizeHint{0, std::nullopt}));
  // Index 1 is the second id, 8; reading 5 and 8 uses two bytes, so three are left.
  EXPECT_EQ(iter.nth(1), 8u);
  EXPECT_EQ(iter.remaining_bound(), 3u);
  EXPECT_EQ(iter.skip(5), 3u);  // 136 and 137 were left, three of the five not skipped
  EXPECT_TRUE(iter.is_empty());
  EXPECT_EQ(iter.next(), std::nullopt);

  EmptyPostingIter empty;
  EXPECT_TRUE(empty.is_empty());
  // Nothing can be skipped, so all four requested are returned as not skipped.
  EXPECT_EQ(empty.skip(4), 4u);
}

TEST(DiskIndexQueries, IndexesFromTheWriterReadBackWhole) {
  std::mt19937_64 rng(7);
  for (int round = 0; round < 8; ++round) {
    TempDir cache;
    // Round 0 draws 0 lists, and up to 299 paths are drawn before duplicates are removed.
    Model model = random_model(rng, static_cast<uint32_t>(rng() % 300), round * 200);
    // round + 1 keeps every commit nonzero, so known_commit_id is expected to equal it.
    CommitId commit = commit_of(static_cast<uint8_t>(round + 1));
    auto reader = open_index_chain(write_model(cache.path(), commit, model), cache.path());
    ASSERT_TRUE(reader) << reader.error().full();
    EXPECT_EQ((*reader)->commit_id(), commit);
    EXPECT_EQ((*reader)->known_commit_id(), commit);
    EXPECT_EQ((*reader)->algorithm().name(), kHasher);
    EXPECT_FALSE((*reader)->has_definitions());
    expect_reads_as(**reader, model);
  }
}

TEST(DiskIndexQueries, ReadsListsThroughAWideTable) {
  TempDir cache;
  Model model{{"a.rs", "b.rs"}, {{3, {0, 1}}, {9, {1}}, {12, {0}}}};
  auto dir = write_model(cache.path(), commit_of(1), model);
  // The same index with a version-7 header and 12-byte entries.
  auto narrow = open_disk_index(dir);
  ASSERT_TRUE(narrow && *narrow);
  // A narrow file starts with a 16-byte header and 8-byte table entries; cutting off both for the
  // three lists leaves the archive that follows them.
  std::string archive = read_bytes(dir.index_path()).substr(16 + 8 * 3);
  // Header fields: the wide metadata offset for three entries, the entry count, and the wide flag.
  std::string wide = encode_stream_header({metadata_offset_for(true, 3), 3, true});
  for (uint32_t i = 0; i < 3; ++i) append_table_entry(wide, true, (*narrow)->table_entry(i));
  // Zeros fill the gap up to the metadata offset the header names, so the archive starts where the
  // header says.
  wide.append(metadata_offset_for(true, 3) - wide.size(), '\0');
  // The narrow index is closed before the file under it is replaced.
  narrow->reset();
  ASSERT_TRUE(platform::remove_file(dir.index_path()));
  ASSERT_TRUE(platform::write_file(dir.index_path(), wide + archive));
  auto reader = open_index_chain(dir, cache.path());
  ASSERT_TRUE(reader) << reader.error().full();
  expect_reads_as(**reader, model);
}

TEST(DiskIndexQueries, ZeroCommitIsNotKnown) {
  TempDir cache;
  // A default CommitId with an empty Model: the reader reports that id but not a known commit, and
  // holds no lists or documents.
  auto reader = open_index_chain(write_model(cache.path(), CommitId{}, {}), cache.path());
  ASSERT_TRUE(reader) << reader.error().full();
  EXPECT_EQ((*reader)->commit_id(), CommitId{});
  EXPECT_EQ((*reader)->known_commit_id(), std::nullopt);
  EXPECT_TRUE((*reader)->contains_all({}));
  EXPECT_TRUE((*reader)->all_ngrams().empty());
  EXPECT_EQ((*reader)->documents()->next(), std::nullopt);
}

TEST(DiskIndexQueries, PathsMatchByExactBytes) {
  TempDir cache;
  auto reader =
      open_index_chain(write_model(cache.path(), commit_of(2), {{"Src/Main.c"}, {}}), cache.path());
  ASSERT_TRUE(reader) << reader.error().full();
  EXPECT_EQ((*reader)->document_id("Src/Main.c"), 0u);
  // Lookup compares bytes, so a path that differs only in case is not found.
  EXPECT_EQ((*reader)->document_id("src/main.c"), std::nullopt);
  auto documents = (*reader)->documents();
  // One document gives a hint of at most one.
  EXPECT_EQ(documents->size_hint(), (SizeHint{0, 1}));
  // Skipping 3 over a single document leaves 2 not skipped.
  EXPECT_EQ(documents->skip(3), 2u);
}

// A damaged postings.bin gives errors or short lists, never a crash or a huge allocation
// (the asan build checks the reads).
TEST(DiskIndexQueries, DamagedPostingsGiveErrorsOrShortLists) {
  TempDir cache;
  std::mt19937_64 rng(99);
  Model model = random_model(rng, 200, 300);
  auto dir = write_model(cache.path(), commit_of(3), model);
  auto index = open_disk_index(dir);
  ASSERT_TRUE(index && *index);
  const std::string valid = read_bytes(dir.postings_path());

  // Counts the lists that fail to open. A list that does open must not yield more ids than the
  // file has bytes, since each id takes at least one byte.
  auto read_all = [&] {
    size_t failures = 0;
    for (const auto& [hash, ids] : model.lists) {
      auto list = (*index)->posting_list(hash);
      if (!list) {
        ++failures;
        continue;
      }
      EXPECT_LE(drain(**list).size(), valid.size());
    }
    return failures;
  };
  auto rewrite = [&](const std::string& bytes) {
    // postings.bin stays open in the index: rewrite it in place.
    auto fd = platform::create_truncate(dir.postings_path());
    ASSERT_TRUE(fd);
    ASSERT_TRUE(platform::write_all(fd->get(), bytes));
  };

  // Each truncation, from empty to one byte short, must make at least one list fail to open.
  for (size_t size : {size_t{0}, size_t{1}, valid.size() / 2, valid.size() - 1}) {
    rewrite(valid.substr(0, size));
    EXPECT_GT(read_all(), 0u) << size;
  }
  rewrite(valid.substr(0, valid.size() - 1));
  // The test expects the largest hash's record to end at the file's last byte, so the one-byte cut
  // makes its length run past the end.
  auto last = (*index)->posting_list(model.lists.rbegin()->first);
  ASSERT_FALSE(last);
  EXPECT_NE(last.error().text().find("past the end of the postings file"), std::string::npos);

  // 300 single-bit flips at random positions. Only the bound inside read_all is checked; the point
  // is that reading does not crash or allocate without limit.
  for (int round = 0; round < 300; ++round) {
    std::string bytes = valid;
    bytes[rng() % bytes.size()] ^= static_cast<char>(1 << (rng() % 8));
    rewrite(bytes);
    read_all();
  }
}

}  // namespace
}  // namespace brisq
