/*
 * Encodes and decodes the fixed-width parts of index.bin: the header in its narrow or wide form
 * and the n-gram table entries, plus the varint delta payload of one postings.bin record. A writer
 * decides the form once with needs_wide_header, then derives table_end_for and metadata_offset_for
 * from that same flag and count, so the header, the table and the archive's position agree. Every
 * table entry, appended or encoded in bulk, goes through store_table_entry. In the narrow form a
 * value too large for its u32 field stops the process through platform::fatal instead of being
 * cut.
 */
#include "brisq/index_files/streaming_format.hpp"

#include <cstring>

#include "brisq/little_endian.hpp"
#include "brisq/varint.hpp"
#include "platform/error.hpp"

namespace brisq {

// Wide when a record offset could pass u32, or when the narrow table end would: a count of
// 0x1FFFFFFE ends at 16 + 8 × 0x1FFFFFFE = 0x100000000, while 0x1FFFFFFD ends at 0xFFFFFFF8, which
// still fits.
bool needs_wide_header(uint64_t postings_size, uint64_t entry_count) {
  return postings_size > 0xFFFFFFFF || entry_count >= kFirstWideEntryCount;
}

uint64_t table_end_for(bool wide, uint64_t entry_count) {
  return wide ? kWideHeaderSize + kWideEntrySize * entry_count
              : kNarrowHeaderSize + kNarrowEntrySize * entry_count;
}

uint64_t metadata_offset_for(bool wide, uint64_t entry_count) {
  // Adds 7 and clears the low three bits: wide with one entry ends at 24 + 12 = 36, so the archive
  // starts at 40 after 4 zero bytes.
  return (table_end_for(wide, entry_count) + 7) & ~uint64_t{7};
}

std::string encode_stream_header(const StreamHeader& header) {
  std::string out(kIndexMagic, sizeof kIndexMagic);
  le::append32(out, header.wide ? kWideVersion : kNarrowVersion);
  le::append32(out, header.entry_count);
  if (header.wide) {
    // A zero word keeps the u64 offset at byte 16, where parse_stream_header reads it.
    le::append32(out, 0);
    le::append64(out, header.metadata_offset);
  } else {
    if (header.metadata_offset > 0xFFFFFFFF)
      platform::fatal("narrow header metadata offset must fit in u32");
    le::append32(out, static_cast<uint32_t>(header.metadata_offset));
  }
  return out;
}

std::optional<StreamHeader> parse_stream_header(std::span<const uint8_t> file) {
  if (file.size() < kNarrowHeaderSize || std::memcmp(file.data(), kIndexMagic, 4) != 0)
    return std::nullopt;
  uint32_t version = le::load32(file.data() + 4);
  StreamHeader header;
  // The count sits at byte 8 in both forms, so it is read before the version picks the form.
  header.entry_count = le::load32(file.data() + 8);
  // Only versions 6 and 7 are known; any other version, or a wide header shorter than 24 bytes,
  // gives nothing rather than an error.
  if (version == kNarrowVersion) {
    header.metadata_offset = le::load32(file.data() + 12);
  } else if (version == kWideVersion && file.size() >= kWideHeaderSize) {
    header.wide = true;
    header.metadata_offset = le::load64(file.data() + 16);
  } else {
    return std::nullopt;
  }
  return header;
}

namespace {

// Hash at byte 0, then the offset at byte 4: u64 and unaligned when wide, u32 when narrow.
void store_table_entry(uint8_t* p, bool wide, TableEntry entry) {
  le::store32(p, entry.hash);
  if (wide) {
    le::store64(p + 4, entry.offset);
  } else {
    if (entry.offset > 0xFFFFFFFF)
      platform::fatal("narrow ngram table entry offset must fit in u32");
    le::store32(p + 4, static_cast<uint32_t>(entry.offset));
  }
}

}  // namespace

void append_table_entry(std::string& out, bool wide, TableEntry entry) {
  size_t at = out.size();
  // Grows the string first so the entry is stored in place through a pointer into its buffer.
  out.resize(at + (wide ? kWideEntrySize : kNarrowEntrySize));
  store_table_entry(reinterpret_cast<uint8_t*>(out.data() + at), wide, entry);
}

uint64_t encode_table_entries(std::span<std::byte> out, bool wide, std::span<const uint32_t> hashes,
                              std::span<const uint32_t> sizes, uint64_t first_offset) {
  // Fixed-size entries written in place: this runs once per n-gram of the index.
  size_t entry_size = wide ? kWideEntrySize : kNarrowEntrySize;
  // The span must hold exactly one entry per hash; any other size stops the process.
  if (out.size() != hashes.size() * entry_size) platform::fatal("n-gram table entries misplaced");
  auto* p = reinterpret_cast<uint8_t*>(out.data());
  uint64_t offset = first_offset;
  for (size_t i = 0; i < hashes.size(); ++i, p += entry_size) {
    store_table_entry(p, wide, {hashes[i], offset});
    // Each entry points at the start of its record, and adding that record's size gives the next
    // start; the final sum is returned so the next batch continues from it.
    offset += sizes[i];
  }
  return offset;
}

TableEntry read_table_entry(std::span<const uint8_t> table, bool wide, uint64_t i) {
  const uint8_t* p = table.data() + i * (wide ? kWideEntrySize : kNarrowEntrySize);
  // A narrow offset is widened to u64, so callers see one TableEntry type for both forms.
  return {le::load32(p), wide ? le::load64(p + 4) : le::load32(p + 4)};
}

uint64_t posting_record_size(uint64_t payload_size) {
  // The compression byte, the varint of the length, then the payload: 200 payload bytes take 1 + 2
  // + 200 = 203.
  return 1 + varint::length(payload_size) + payload_size;
}

void encode_posting_payload(std::span<const uint32_t> ids, std::vector<uint8_t>& payload) {
  // Room for the longest encoding (five bytes an id), written through a pointer and
  // cut to size: a checked push_back per byte cost more than the encoding itself.
  payload.resize(ids.size() * varint::kMaxBytes32);
  uint8_t* out = payload.data();
  uint32_t previous = 0;
  for (uint32_t id : ids) {
    // Ids must ascend, so every gap is the distance to the previous id: 3, 5, 200 give gaps 3, 2,
    // 195.
    out = varint::encode(out, id - previous);
    previous = id;
  }
  // Cuts the over-sized buffer back to the bytes actually written.
  payload.resize(static_cast<size_t>(out - payload.data()));
}

}  // namespace brisq
