/*
 * Tests spill segment files: a writer puts down a record count, then each record's hash and
 * document ids, and read_segment_record gives them back in file order until it returns an empty
 * record at the end, or an error. Malformed bytes must stop the read with a specific error text
 * and leave the reader's remaining() unchanged. Opening or creating a file in a directory that was
 * removed must fail and name the file. A segment name planted as a symbolic link must refuse the
 * write.
 */
#include "brisq/postings/segment_file.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.hpp"
#include "platform/testing/temp_dir.hpp"

namespace brisq {
namespace {

// Copies the values as their in-memory 4-byte words, in the layout the cases below use: a record
// count, then for each record a hash, an id count and the ids.
std::string words(std::vector<uint32_t> values) {
  return std::string(reinterpret_cast<const char*>(values.data()), values.size() * 4);
}

// Reads every record; returns them and the error text that stopped the read, if any.
std::pair<std::vector<uint32_t>, std::string> read_hashes(const platform::HeldDir& dir,
                                                          const std::string& name) {
  std::vector<uint32_t> hashes;
  auto reader = SegmentReader::open(dir, name);
  if (!reader) return {hashes, reader.error().text()};
  // The loop stops at the first empty record (the end) or at an error. Each read is checked
  // against the remaining() taken just before it, so a failed read must not consume any count.
  for (;;) {
    uint32_t before = reader->remaining();
    auto record = read_segment_record(*reader);
    if (!record) {
      EXPECT_EQ(reader->remaining(), before) << "a failed read keeps the count";
      return {hashes, record.error().text()};
    }
    if (!*record) return {hashes, ""};
    hashes.push_back((*record)->hash);
  }
}

TEST(SegmentFile, WrittenRecordsReadBackInFileOrder) {
  platform::testing::TempDir temp;
  auto writer = SegmentWriter::create(temp.held(), "segment_00000000.bin");
  ASSERT_TRUE(writer.has_value());
  // Enough ids to cross the 1 MiB buffers on both sides.
  std::vector<uint32_t> many(300000);
  for (uint32_t i = 0; i < many.size(); ++i) many[i] = i * 3;
  // The count comes before the records it announces: 3 here, one for each write_record call below.
  ASSERT_TRUE(writer->write_count(3).has_value());
  ASSERT_TRUE(writer->write_record(1, std::vector<uint32_t>{7}).has_value());
  // 300000 ids take 1,200,000 bytes, more than 1 MiB (1,048,576 bytes), so this record spans more
  // than one buffer on both the write side and the read side.
  ASSERT_TRUE(writer->write_record(2, many).has_value());
  ASSERT_TRUE(writer->write_record(9, std::vector<uint32_t>{1, 2, 3, 4, 5}).has_value());
  ASSERT_TRUE(writer->flush().has_value());

  auto reader = SegmentReader::open(temp.held(), "segment_00000000.bin");
  ASSERT_TRUE(reader.has_value());
  std::vector<std::vector<uint32_t>> lists;
  for (;;) {
    auto record = read_segment_record(*reader);
    ASSERT_TRUE(record.has_value()) << record.error().text();
    if (!*record) break;
    lists.emplace_back((*record)->doc_ids.begin(), (*record)->doc_ids.end());
  }
  ASSERT_EQ(lists.size(), 3u);
  EXPECT_EQ(lists[0], std::vector<uint32_t>{7});
  EXPECT_EQ(lists[1], many);
  EXPECT_EQ(lists[2], (std::vector<uint32_t>{1, 2, 3, 4, 5}));
}

// "no records" declares 0 records, so the trailing 99s are never read. "count promises a missing
// record" declares 2 records, yields hash 5 with its single id 8, then runs out. "ids cut short"
// promises 3 ids but holds only 2, so not even hash 5 is returned. The four-billion count is
// refused from the id count alone, before any ids are read. "hashes out of order" repeats hash 5,
// so an equal hash fails too: hashes must strictly ascend.
TEST(SegmentFile, MalformedFilesGiveErrorsNotRecords) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<uint32_t> hashes_before_error;
    std::string error;  // empty: the file reads to its end
  } cases[] = {
      {"empty file", "", {}, "unexpected end of segment file"},
      {"short count", std::string("\x01\x00", 2), {}, "unexpected end of segment file"},
      {"no records", words({0, 99, 99}), {}, ""},
      {"count promises a missing record",
       words({2, 5, 1, 8}),
       {5},
       "unexpected end of segment file"},
      {"ids cut short",
       words({1, 5, 3, 1, 2}),
       {},
       "segment record of 3 document ids runs past the end of the file"},
      {"id count of four billion",
       words({1, 5, 0xFFFFFFFF, 1}),
       {},
       "segment record of 4294967295 document ids runs past the end of the file"},
      {"record without ids", words({1, 5, 0}), {}, "segment record holds no document ids"},
      {"hashes out of order",
       words({2, 5, 1, 1, 5, 1, 2}),
       {5},
       "segment records are not in ascending hash order"},
  };
  platform::testing::TempDir temp;
  // Every case reuses one file name in the same temp directory.
  for (const Case& c : cases) {
    ASSERT_TRUE(platform::write_file(temp / "segment.bin", c.bytes).has_value());
    auto [hashes, error] = read_hashes(temp.held(), "segment.bin");
    EXPECT_EQ(hashes, c.hashes_before_error) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
  }
}

TEST(SegmentFile, OpenAndCreateFailuresNameTheFile) {
  platform::testing::TempDir temp;
  ASSERT_TRUE(platform::make_dir(temp / "gone"));
  // Removed once held: nothing can be made in it any more.
  auto gone = platform::HeldDir::open(temp / "gone");
  ASSERT_TRUE(gone && platform::remove_all(temp / "gone"));
  std::filesystem::path missing = temp / "gone" / "segment_00000003.bin";
  auto reader = SegmentReader::open(*gone, missing.filename());
  ASSERT_FALSE(reader.has_value());
  // text() carries the operation and the full path, and message() carries the operating system's
  // error text.
  EXPECT_EQ(reader.error().text(), "failed to open spill file: " + missing.string());
  EXPECT_EQ(reader.error().message(), platform::os_error_text(ENOENT));
  auto writer = SegmentWriter::create(*gone, missing.filename());
  ASSERT_FALSE(writer.has_value());
  EXPECT_EQ(writer.error().text(), "failed to create spill file: " + missing.string());
  EXPECT_EQ(writer.error().message(), platform::os_error_text(ENOENT));
}

// A spill file's name planted as a link: the spill fails rather than write where it leads.
TEST(SegmentFile, NoSpillFileIsWrittenThroughALink) {
  platform::testing::TempDir temp;
  ASSERT_TRUE(platform::write_file(temp / "target", "kept"));
  // One link leads to an existing file and one to a name that does not exist; creating a writer
  // through either must fail with ELOOP.
  std::filesystem::create_symlink(temp / "target", temp / "segment_00000000.bin");
  std::filesystem::create_symlink(temp / "missing", temp / "segment_00000001.bin");
  for (const char* name : {"segment_00000000.bin", "segment_00000001.bin"}) {
    auto writer = SegmentWriter::create(temp.held(), name);
    ASSERT_FALSE(writer.has_value()) << name;
    EXPECT_EQ(writer.error().message(), platform::os_error_text(ELOOP));
  }
  // The target keeps its old content and the dangling link's target was never created, so nothing
  // was written through either link.
  EXPECT_EQ(platform::read_file(temp / "target").value_or(""), "kept");
  EXPECT_FALSE(platform::exists(temp / "missing"));
}

}  // namespace
}  // namespace brisq
