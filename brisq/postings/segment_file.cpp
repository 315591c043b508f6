/*
 * Writes and reads the segment files of a spill. SegmentWriter sends each record through a
 * buffered writer and counts the bytes and records as it goes, so it knows where each merge range
 * begins; SegmentRecordPlacer lays out the same bytes in memory for threads that fill parts of a
 * file at once. SegmentReader reads by position through its own buffer from a shared descriptor,
 * so whole-file and range readers can use one open file. read_segment_record checks each record's
 * head against the reader's bounds and hash order before reading the ids. A writer is used in
 * order: write_count, write_record for each record, flush, then take_ranges.
 */
#include "brisq/postings/segment_file.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/dir_at.hpp"
#include "platform/files.hpp"
#include "platform/positioned_read.hpp"

namespace brisq {

// Ids and heads are copied between memory and file byte for byte, so the file's little-endian
// layout holds only on a little-endian host.
static_assert(std::endian::native == std::endian::little,
              "segment files are little-endian and copied as they are in memory");

std::string segment_file_name(uint64_t number) {
  // Number 7 gives "segment_00000007.bin"; 123456789 gives "segment_123456789.bin".
  return fmt::format("segment_{:08}.bin", number);
}

platform::Result<platform::Fd> create_segment_file(const platform::HeldDir& dir,
                                                   const std::string& name) {
  return platform::with_context(
      platform::create_truncate_at(dir.fd(), name, 0644),
      fmt::format("failed to create spill file: {}", (dir / name).string()));
}

platform::Result<SegmentWriter> SegmentWriter::create(const platform::HeldDir& dir,
                                                      const std::string& name) {
  return SegmentWriter(TRY(create_segment_file(dir, name)));
}

platform::Status SegmentWriter::put_u32(uint32_t value) {
  // written_ counts bytes still in the buffer, so it is the file offset where the next record will
  // begin.
  written_ += sizeof value;
  return out_.write(std::as_bytes(std::span(&value, 1)));
}

void SegmentRanges::begin_through(size_t range, uint64_t offset, uint32_t record) {
  // Appends entries only, from the first range not yet begun through `range`, all with the same
  // start. A range with no records then gets the next one's start, so its count and byte span are
  // zero. Example: with entries for ranges 0 and 1, begin_through(4, o, r) adds ranges 2, 3 and 4
  // at (o, r).
  while (offsets.size() <= range) {
    offsets.push_back(offset);
    records.push_back(record);
  }
}

void SegmentRecordPlacer::add(uint32_t hash, std::span<const uint32_t> ids) {
  size_t range = merge_range_of(hash);
  // A start is noted only when a hash enters a higher range; begin_ranges later fills in any
  // ranges skipped between them.
  if (starts_.empty() || starts_.back().range < range) starts_.push_back({range, offset_, record_});
  uint64_t size = segment_record_size(ids.size());
  // Stops the process rather than writing past the caller's buffer.
  if (size > to_.size()) platform::fatal("segment record placed past its room");
  uint32_t head[2] = {hash, static_cast<uint32_t>(ids.size())};
  std::memcpy(to_.data(), head, sizeof head);
  // The ids are copied as they lie in memory.
  std::memcpy(to_.data() + sizeof head, ids.data(), ids.size_bytes());
  to_ = to_.subspan(size);
  offset_ += size;
  ++record_;
}

void SegmentRecordPlacer::begin_ranges(SegmentRanges& ranges) const {
  for (const RangeStart& start : starts_)
    ranges.begin_through(start.range, start.offset, start.record);
}

SegmentRanges SegmentWriter::take_ranges() {
  // The entry at index kMergeRanges marks the file's end. It gives the last range a count and a
  // byte span, and ranges with no records get the end as their start.
  ranges_.begin_through(kMergeRanges, written_, records_);
  return std::move(ranges_);
}

platform::Status SegmentWriter::write_count(uint32_t count) {
  return put_u32(count);
}

platform::Status SegmentWriter::write_record(uint32_t hash, std::span<const uint32_t> ids) {
  // Noted before the record's bytes go out, so the offset is where this record begins.
  ranges_.begin_through(merge_range_of(hash), written_, records_);
  ++records_;
  TRY(put_u32(hash));
  TRY(put_u32(static_cast<uint32_t>(ids.size())));
  // The ids are copied as they lie in memory.
  written_ += ids.size_bytes();
  return out_.write(std::as_bytes(ids));
}

platform::Status SegmentWriter::flush() {
  return out_.flush();
}

platform::Result<SegmentReader> SegmentReader::open(const platform::HeldDir& dir,
                                                    const std::string& name) {
  auto fd = TRY(
      platform::with_context(platform::open_read_at(dir.fd(), name),
                             fmt::format("failed to open spill file: {}", (dir / name).string())));
  auto size = TRY(platform::file_size(fd.get()));
  // A whole-file reader starts at byte 0 with the full buffer, and the record count K is read
  // first.
  SegmentReader reader(std::make_shared<const platform::Fd>(std::move(fd)), size, 0,
                       kSegmentBufferBytes);
  auto count = TRY(reader.read_u32());
  reader.remaining_ = count;
  return reader;
}

SegmentReader SegmentReader::open_range(std::shared_ptr<const platform::Fd> file,
                                        uint64_t file_size, uint64_t offset, uint64_t bytes,
                                        uint32_t count) {
  // A 12-byte range gets a 12-byte buffer, and a 1 MiB range gets 64 KiB.
  size_t buffer_bytes =
      static_cast<size_t>(std::clamp<uint64_t>(bytes, sizeof(uint32_t), kSegmentRangeBufferBytes));
  SegmentReader reader(std::move(file), file_size, offset, buffer_bytes);
  reader.remaining_ = count;
  return reader;
}

SegmentReader::SegmentReader(std::shared_ptr<const platform::Fd> fd, uint64_t file_size,
                             uint64_t offset, size_t buffer_bytes)
    : fd_{std::move(fd)},
      file_size_{file_size},
      position_{offset},
      buffer_(buffer_bytes),
      unread_bytes_{file_size - std::min(offset, file_size)} {}

platform::Status SegmentReader::read_exact(void* out, size_t bytes) {
  auto* dst = static_cast<char*>(out);
  while (bytes > 0) {
    // A positioned read may return fewer bytes than the buffer holds, and zero means the file
    // ended before the bytes asked for.
    if (buffer_pos_ == buffer_len_) {
      auto got = TRY(platform::read_at(
          fd_->get(), std::span(reinterpret_cast<uint8_t*>(buffer_.data()), buffer_.size()),
          position_));
      if (got == 0) return platform::fail("unexpected end of segment file");
      position_ += got;
      buffer_pos_ = 0;
      buffer_len_ = got;
    }
    size_t take = std::min(bytes, buffer_len_ - buffer_pos_);
    std::memcpy(dst, buffer_.data() + buffer_pos_, take);
    buffer_pos_ += take;
    dst += take;
    bytes -= take;
    unread_bytes_ -= std::min<uint64_t>(take, unread_bytes_);
  }
  return {};
}

platform::Status SegmentReader::read_ids(DocIdList& out, uint32_t count) {
  while (count > 0) {
    // Whole ids straight from the buffer; one split across a refill goes the slow way.
    size_t whole = std::min<size_t>(count, (buffer_len_ - buffer_pos_) / sizeof(uint32_t));
    if (whole == 0) {
      auto id = TRY(read_u32());
      out.push_back(id);
      --count;
      continue;
    }
    out.append_raw(buffer_.data() + buffer_pos_, static_cast<uint32_t>(whole));
    buffer_pos_ += whole * sizeof(uint32_t);
    unread_bytes_ -= std::min<uint64_t>(whole * sizeof(uint32_t), unread_bytes_);
    count -= static_cast<uint32_t>(whole);
  }
  return {};
}

platform::Result<uint32_t> SegmentReader::read_u32() {
  uint32_t value;
  TRY(read_exact(&value, sizeof value));
  return value;
}

platform::Result<std::optional<PostingList>> read_segment_record(SegmentReader& reader) {
  if (reader.remaining_ == 0) return std::nullopt;
  uint32_t head[2];
  TRY(reader.read_exact(head, sizeof head));
  PostingList record;
  record.hash = head[0];
  uint32_t count = head[1];
  // The checks come before the reserve, and last_hash_ and remaining_ change only after the ids
  // are read, so a failed record leaves the reader's count as it was.
  if (count == 0) return platform::fail("segment record holds no document ids");
  // A corrupt count must not reserve more than the file can still hold.
  if (uint64_t{count} * sizeof(uint32_t) > reader.unread_bytes_) {
    return platform::fail(
        fmt::format("segment record of {} document ids runs past the end of the file", count));
  }
  if (reader.last_hash_ && record.hash <= *reader.last_hash_) {
    return platform::fail("segment records are not in ascending hash order");
  }
  record.doc_ids.reserve(count);
  TRY(reader.read_ids(record.doc_ids, count));
  reader.last_hash_ = record.hash;
  --reader.remaining_;
  return record;
}

}  // namespace brisq
