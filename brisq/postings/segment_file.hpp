#pragma once

// Segment files: the sorted runs that a spill writes and the merge reads back.
//
// All integers little-endian; no magic, checksum or trailer:
//
//   u32 K                       number of records
//   K records, hashes strictly ascending:
//     u32 hash
//     u32 n                     number of document ids, at least 1
//     u32 ids[n]                ascending
//
// Example: hash 3 with [4] and hash 7 with [2, 5, 9] make 36 bytes:
//   02000000 | 03000000 01000000 04000000 | 07000000 03000000 02000000 05000000 09000000

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "brisq/postings/doc_id_list.hpp"
#include "platform/buffered_writer.hpp"
#include "platform/error.hpp"
#include "platform/fd.hpp"
#include "platform/held_dir.hpp"

namespace brisq {

// Segment files are written and read through buffers of this size.
inline constexpr size_t kSegmentBufferBytes = 1 << 20;

// A range reader serves one small part of a file; its buffer is smaller, since
// every thread of the merge holds one per segment.
inline constexpr size_t kSegmentRangeBufferBytes = 64 << 10;

// The merge works on 2^10 consecutive hash ranges (by the top bits of the hash):
// enough parts to share out over every thread, and cheap to track per segment.
inline constexpr unsigned kMergeRangeBits = 10;
inline constexpr size_t kMergeRanges = size_t{1} << kMergeRangeBits;
inline constexpr size_t merge_range_of(uint32_t hash) {
  return hash >> (32 - kMergeRangeBits);
}

// Where each merge range begins in one segment file: the byte offset of its first
// record and the number of records before it, plus one entry for the file's end.
// Kept in memory beside the file, not in it.
struct SegmentRanges {
  std::vector<uint64_t> offsets;
  std::vector<uint32_t> records;

  uint32_t count(size_t range) const { return records[range + 1] - records[range]; }
  // Marks the ranges up to and including `range` not yet begun as beginning at byte
  // `offset`, record number `record`.
  void begin_through(size_t range, uint64_t offset, uint32_t record);
};

// "segment_{:08}.bin": zero-padded to eight digits, longer numbers in full.
std::string segment_file_name(uint64_t number);

// Creates or truncates the segment file `name` in the spill directory, for writing, never
// through a link; a failure names its path.
platform::Result<platform::Fd> create_segment_file(const platform::HeldDir& dir,
                                                   const std::string& name);

// The size of a record of `ids` document ids.
inline constexpr uint64_t segment_record_size(uint64_t ids) {
  return 8 + 4 * ids;
}

// Lays consecutive records out in memory exactly as SegmentWriter writes them, for
// a file whose parts several threads fill at once, each through its own buffer,
// and notes where merge ranges begin among them.
class SegmentRecordPlacer {
 public:
  // The first record goes to `to`, which is byte `offset` and record number `record`
  // of the file.
  SegmentRecordPlacer(std::span<std::byte> to, uint64_t offset, uint32_t record)
      : to_{to}, offset_{offset}, record_{record} {}

  // One record; the caller gives the ids ascending and has left room for it.
  void add(uint32_t hash, std::span<const uint32_t> ids);
  // Room left for records, and the file offset the next one goes to.
  size_t room() const { return to_.size(); }
  uint64_t offset() const { return offset_; }
  // The next records go to `to`, still at offset().
  void move_to(std::span<std::byte> to) { to_ = to; }
  // The ranges of the records placed begin here; call in file order.
  void begin_ranges(SegmentRanges& ranges) const;

 private:
  struct RangeStart {
    size_t range;
    uint64_t offset;
    uint32_t record;
  };

  std::span<std::byte> to_;
  uint64_t offset_;
  uint32_t record_;
  std::vector<RangeStart> starts_;
};

// Writes one segment file through a 1 MiB buffer, noting where each merge range
// begins.
class SegmentWriter {
 public:
  // Creates or truncates the file `name` in the spill directory.
  static platform::Result<SegmentWriter> create(const platform::HeldDir& dir,
                                                const std::string& name);

  // The record count; written first, once.
  platform::Status write_count(uint32_t count);
  // One record; the caller gives the ids ascending.
  platform::Status write_record(uint32_t hash, std::span<const uint32_t> ids);
  // Writes what the buffer still holds.
  platform::Status flush();
  // Where the ranges of the records written so far begin; call once, at the end.
  SegmentRanges take_ranges();

 private:
  explicit SegmentWriter(platform::Fd fd) : out_{std::move(fd), kSegmentBufferBytes} {}
  platform::Status put_u32(uint32_t value);

  platform::BufferedWriter out_;
  uint64_t written_ = 0;  // bytes, buffered ones included
  uint32_t records_ = 0;
  SegmentRanges ranges_;
};

// Reads one segment file's records in order through a 1 MiB buffer, or the
// records of one range of it through a smaller one. Reads by position, so the
// readers of several ranges share one open file.
class SegmentReader {
 public:
  // Opens the file `name` of the spill directory and reads its record count.
  static platform::Result<SegmentReader> open(const platform::HeldDir& dir,
                                              const std::string& name);
  // The `count` records in the `bytes` bytes that begin at `offset` of a file that
  // open() opened. The buffer is no larger than the range: the merge holds one per
  // segment for each range in flight, and most ranges are small.
  static SegmentReader open_range(std::shared_ptr<const platform::Fd> file, uint64_t file_size,
                                  uint64_t offset, uint64_t bytes, uint32_t count);

  // Records not yet read.
  uint32_t remaining() const { return remaining_; }
  // The open file and its size, for the readers of its ranges.
  const std::shared_ptr<const platform::Fd>& file() const { return fd_; }
  uint64_t file_size() const { return file_size_; }

 private:
  friend platform::Result<std::optional<PostingList>> read_segment_record(SegmentReader& reader);
  SegmentReader(std::shared_ptr<const platform::Fd> fd, uint64_t file_size, uint64_t offset,
                size_t buffer_bytes);
  platform::Status read_exact(void* out, size_t bytes);
  platform::Result<uint32_t> read_u32();
  platform::Status read_ids(DocIdList& out, uint32_t count);

  std::shared_ptr<const platform::Fd> fd_;
  uint64_t file_size_;
  uint64_t position_;  // of the byte after the buffer's end
  std::vector<char> buffer_;
  size_t buffer_pos_ = 0;
  size_t buffer_len_ = 0;
  // Bytes of the file not yet consumed: bounds every count read from it.
  uint64_t unread_bytes_;
  uint32_t remaining_ = 0;
  std::optional<uint32_t> last_hash_;
};

// The next record (hash and ids in file order), nothing after the K-th record,
// or an error for a file that is short or malformed. On error the remaining
// count stays as it was.
platform::Result<std::optional<PostingList>> read_segment_record(SegmentReader& reader);

}  // namespace brisq
