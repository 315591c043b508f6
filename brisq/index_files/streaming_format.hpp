#pragma once

// The byte layout of postings.bin and of the front of index.bin.
//
// All integers are little-endian; "varint" is unsigned LEB128 (seven bits a byte,
// low group first, high bit set on every byte but the last; varint.hpp).
//
// postings.bin is one record per n-gram hash, in ascending hash order, back to back:
//   u8 compression (always 0) | varint payload length | payload
// The payload is the varint of each document id minus the previous one (the first
// minus 0), ids ascending. Ids 3, 5, 200 give 00 04 03 02 C3 01. A whole record is
// at most 0xFFFFFFFF bytes.
//
// index.bin is header, n-gram table, padding, archive (serialization.hpp):
//   narrow header, version 6 (16 bytes): "BRQ2" | u32 6 | u32 entries | u32 archive offset
//   wide header, version 7 (24 bytes):   "BRQ2" | u32 7 | u32 entries | u32 0 | u64 offset
//   table: entries × (u32 hash | offset of its record in postings.bin), hashes strictly
//          ascending; the offset is u32 when narrow (8-byte entries) and an unaligned u64
//          when wide (12-byte entries). Record sizes are not stored: a record says its
//          own length.
//   zero bytes up to a multiple of 8 (four when wide with an odd count), then the archive.
// The wide form is used exactly when postings.bin reaches 4 GiB or the entry count
// reaches 0x1FFFFFFE, from where 16 + 8 × count no longer fits a u32.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace brisq {

inline constexpr char kIndexMagic[4] = {'B', 'R', 'Q', '2'};
inline constexpr uint32_t kNarrowVersion = 6;
inline constexpr uint32_t kWideVersion = 7;
inline constexpr uint64_t kNarrowHeaderSize = 16;
inline constexpr uint64_t kWideHeaderSize = 24;
inline constexpr uint64_t kNarrowEntrySize = 8;
inline constexpr uint64_t kWideEntrySize = 12;
inline constexpr uint64_t kMaxRecordSize = 0xFFFFFFFF;
inline constexpr uint64_t kMaxEntryCount = 0xFFFFFFFF;
// From this count on, a narrow archive offset would overflow its u32.
inline constexpr uint64_t kFirstWideEntryCount = 0x1FFFFFFE;

// The writer's record of the index.bin header.
struct StreamHeader {
  uint64_t metadata_offset = 0;
  uint32_t entry_count = 0;
  bool wide = false;
};

bool needs_wide_header(uint64_t postings_size, uint64_t entry_count);
// Header and table size: where the table ends.
uint64_t table_end_for(bool wide, uint64_t entry_count);
// table_end_for rounded up to a multiple of 8: where the archive starts.
uint64_t metadata_offset_for(bool wide, uint64_t entry_count);

std::string encode_stream_header(const StreamHeader& header);
// Nothing when the bytes are not an index.bin we know: too short, another magic or version.
std::optional<StreamHeader> parse_stream_header(std::span<const uint8_t> file);

// One table entry; offset is the record's position in postings.bin.
struct TableEntry {
  uint32_t hash = 0;
  uint64_t offset = 0;
};
void append_table_entry(std::string& out, bool wide, TableEntry entry);
// The entries of consecutive records: hashes[i] with the offset first_offset plus
// the sizes before it; `out` holds exactly their bytes. Returns the offset after the
// last record, where the next one's entry points.
uint64_t encode_table_entries(std::span<std::byte> out, bool wide, std::span<const uint32_t> hashes,
                              std::span<const uint32_t> sizes, uint64_t first_offset);
// Reads entry i of a table view; the caller has checked the bounds.
TableEntry read_table_entry(std::span<const uint8_t> table, bool wide, uint64_t i);

// The size of a record whose payload has payload_size bytes.
uint64_t posting_record_size(uint64_t payload_size);
// Encodes the payload of a list of ascending ids into payload (cleared first).
void encode_posting_payload(std::span<const uint32_t> ids, std::vector<uint8_t>& payload);

}  // namespace brisq
