/*
 * Tests TableRunsWriter, which keeps table runs in a runs file in the held directory, and
 * write_index_file, which turns those runs, a summary and an archive into index.bin. index.bin is
 * a header, one entry per hash with offsets running on across runs, padding in the wide form, then
 * the archive. The runs file is removed once it has been used. A second test checks that creating
 * the writer fails when the runs file already exists.
 */
#include "brisq/index_files/table_writer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brisq/little_endian.hpp"
#include "brisq/testing/index_fixture.hpp"
#include "platform/files.hpp"
#include "platform/testing/temp_dir.hpp"

namespace brisq {
namespace {

using platform::testing::TempDir;

// Runs kept one after another, an empty one among them, give one table whose offsets run
// on across them; the header's form follows the size of postings.bin.
TEST(TableWriter, LaysOutRunsAfterEachOtherInBothForms) {
  // Run one has hashes 1 and 2 with record sizes 3 and 4 (7 bytes); run three starts at offset 7.
  std::vector<TableRun> runs = {{{1, 2}, {3, 4}, 7}, {}, {{9}, {5}, 5}};
  std::string archive = "ARCHIVE";
  auto entries = [](bool wide) {
    std::string out;
    for (auto [hash, offset] : std::vector<std::pair<uint32_t, uint32_t>>{{1, 0}, {2, 3}, {9, 7}}) {
      le::append32(out, hash);
      if (wide) {
        le::append64(out, offset);
      } else {
        le::append32(out, offset);
      }
    }
    return out;
  };
  std::string narrow("BRQ2");
  // Form 6, three entries, and the archive at 16 + 3 × 8 = 40.
  for (uint32_t v : {6u, 3u, 40u}) le::append32(narrow, v);
  narrow += entries(false) + archive;
  // 24 + 3 × 12 = 60, so four zeros before the archive at 64.
  std::string wide("BRQ2");
  for (uint32_t v : {7u, 3u, 0u}) le::append32(wide, v);
  le::append64(wide, 64);
  wide += entries(true) + std::string(4, '\0') + archive;

  struct Case {
    uint64_t postings_size;
    std::string index;
  };
  // 12 bytes of postings stay narrow, and 2^32 forces the wide form.
  for (const Case& c : {Case{12, narrow}, Case{uint64_t{1} << 32, wide}}) {
    SCOPED_TRACE(c.postings_size);
    TempDir tmp;
    auto writer = TableRunsWriter::create(tmp.held());
    ASSERT_TRUE(writer) << writer.error().full();
    for (const TableRun& run : runs) ASSERT_TRUE(writer->keep(run));
    auto kept = writer->finish();
    ASSERT_TRUE(kept) << kept.error().full();
    ASSERT_TRUE(platform::exists(tmp / kTableRunsFile));
    // count must match the three hashes kept across the runs.
    auto written = write_index_file(tmp.held(), "index.bin", std::move(*kept),
                                    {.count = 3, .total = c.postings_size}, archive);
    ASSERT_TRUE(written) << written.error().full();
    EXPECT_EQ(testing::read_bytes(tmp / "index.bin"), c.index);
    EXPECT_FALSE(platform::exists(tmp / kTableRunsFile)) << "the runs file goes with its use";
  }
}

TEST(TableWriter, NamesTheRunsFileWhenItCannotBeCreated) {
  TempDir tmp;
  // An existing file at the runs file's name makes creation fail.
  ASSERT_TRUE(platform::write_file(tmp / kTableRunsFile, "taken"));
  auto writer = TableRunsWriter::create(tmp.held());
  ASSERT_FALSE(writer);
  EXPECT_EQ(writer.error().text(), "failed to create table runs file");
}

}  // namespace
}  // namespace brisq
