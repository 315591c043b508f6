#pragma once

// The writer of index.bin (layout in streaming_format.hpp): the n-gram table's runs are
// kept as postings.bin is written, then laid out with the header and the archive.
//
// The runs wait in a file of the staging directory, not in memory: at 8 bytes an n-gram
// they would outgrow a small memory limit on a large tree. Each run is its hashes, then
// its record sizes (u32, in this machine's order); the file goes once index.bin is
// written from it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "brisq/index_files/postings_writer.hpp"
#include "platform/buffered_writer.hpp"
#include "platform/error.hpp"
#include "platform/fd.hpp"
#include "platform/held_dir.hpp"

namespace brisq {

// The runs file's name in the staging directory.
inline constexpr char kTableRunsFile[] = "table-runs.tmp";

// Where one run's entries are in the runs file.
struct StoredRun {
  uint64_t at;
  uint64_t count;
  uint64_t bytes;  // of its records in postings.bin
};

// The runs file written whole, open for reading back.
struct TableRuns {
  std::vector<StoredRun> runs;
  platform::Fd file;
  platform::HeldDir dir;  // where it lies
};

// Fills the runs file run by run, in stream order.
class TableRunsWriter {
 public:
  // Creates the runs file, new, in `dir`.
  static platform::Result<TableRunsWriter> create(const platform::HeldDir& dir);

  // Appends a run; it may be reused once this returns.
  platform::Status keep(const TableRun& run);
  // Writes out what is buffered and hands the file over, not yet waited for.
  platform::Result<TableRuns> finish();

 private:
  TableRunsWriter(platform::Fd file, platform::HeldDir dir);

  platform::BufferedWriter out_;
  platform::HeldDir dir_;
  std::vector<StoredRun> runs_;
  uint64_t at_ = 0;
};

// Writes index.bin, the file `name` in `dir` (created or truncated), from the runs of a
// postings.bin summed up by `postings`: the header, the table, zeros up to the archive, the
// archive; then waits for the disk and removes the runs file.
platform::Status write_index_file(const platform::HeldDir& dir, const std::string& name,
                                  TableRuns runs, const PostingsSummary& postings,
                                  std::string_view archive);

}  // namespace brisq
