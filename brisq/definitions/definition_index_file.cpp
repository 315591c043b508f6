/*
 * Reads definitions.bin in place from its memory map. open checks every offset, length and name
 * against the file's bounds, and only after all checks pass does it store raw pointers to the file
 * and name tables, which stay valid while the index holds the map. A lookup binary-searches the
 * sorted name table for a name's record run, and find_definitions_in_file narrows that run to one
 * document. read_records then decodes the records, taking each document's file length from the
 * file table by another binary search.
 */
#include "brisq/definitions/definition_index_file.hpp"

#include <algorithm>

#include "brisq/little_endian.hpp"
#include "platform/utf8.hpp"

namespace brisq {
namespace {

constexpr std::string_view kDeserializeError = "failed to deserialize definition index";

bool is_out_of_line(const uint8_t* field) {
  // Only the top two bits count: a first byte of 0x80 to 0xBF means out of line, anything else is
  // inline, including 0xFF for an empty name.
  return (field[0] & 0xC0) == 0x80;
}

uint64_t out_of_line_length(const uint8_t* field) {
  uint32_t word = le::load32(field);
  // Undoes the writer's packing. The low 6 bits are kept, and shifting right by 2 moves bits 8 and
  // up back to bit 6 and up, while the 0x80 marker lands in the masked-off low bits. For length
  // 100 the word is 0x1A4: 0x1A4 & 0x3F = 0x24, (0x1A4 >> 2) & ~0x3F = 0x40, and 0x24 | 0x40 =
  // 100.
  return (word & 0x3F) | ((word >> 2) & ~uint32_t{0x3F});
}

std::string_view inline_name(const uint8_t* field) {
  // The view stops at the first 0xFF; a name of exactly 8 bytes has none, so the view spans the
  // whole field.
  const uint8_t* end = std::find(field, field + kInlineNameSize, 0xFF);
  return {reinterpret_cast<const char*>(field), static_cast<size_t>(end - field)};
}

// Name bytes compared as unsigned values, a prefix first: what std::string_view does.
int compare_names(std::string_view a, std::string_view b) {
  return a.compare(b);
}

}  // namespace

DefinitionIndex::DefinitionIndex(platform::Fd file, platform::MappedFile map)
    : file_{std::move(file)}, map_{std::move(map)} {}

platform::Result<std::shared_ptr<const DefinitionIndex>> DefinitionIndex::open(
    platform::Fd file, platform::MappedFile map) {
  // make_shared cannot reach the private constructor, hence new; the table pointers set below
  // point into map_ and stay valid while this object holds it.
  std::shared_ptr<DefinitionIndex> index(new DefinitionIndex(std::move(file), std::move(map)));
  std::span<const uint8_t> bytes = index->map_.bytes();
  const int64_t length = static_cast<int64_t>(bytes.size());
  if (length < static_cast<int64_t>(kDefinitionRootSize))
    return platform::fail(std::string(kDeserializeError));
  // The root must start on a multiple of 4, which requires the file length to be one as well.
  const int64_t root = length - static_cast<int64_t>(kDefinitionRootSize);
  if (root % 4 != 0) return platform::fail(std::string(kDeserializeError));
  const uint8_t* base = bytes.data();
  const uint8_t* root_bytes = base + root;

  const uint32_t file_count = le::load32(root_bytes + 8);
  // The sum is computed in int64_t, so a negative offset, or a count near 2^32 times the entry
  // size, cannot wrap; the table must start at or after 0 and end at or before the root.
  const int64_t files = root + 4 + le::load_i32(root_bytes + 4);
  const int64_t files_end = files + int64_t{kDefinitionFileEntrySize} * file_count;
  if (files < 0 || files % 4 != 0 || files_end > root) {
    return platform::fail(std::string(kDeserializeError));
  }
  const uint32_t name_count = le::load32(root_bytes + 16);
  const int64_t names = root + 12 + le::load_i32(root_bytes + 12);
  if (names % 4 != 0 || names < files_end ||
      names + int64_t{kDefinitionNameEntrySize} * name_count > root) {
    return platform::fail(std::string(kDeserializeError));
  }

  // Everything a name entry points at lies between the file table and the name table,
  // in entry order.
  int64_t bound = files_end;
  for (uint32_t i = 0; i < name_count; ++i) {
    const int64_t entry = names + int64_t{kDefinitionNameEntrySize} * i;
    const uint8_t* field = base + entry;
    if (is_out_of_line(field)) {
      const int64_t name_length = static_cast<int64_t>(out_of_line_length(field));
      const int64_t name = entry + le::load_i32(field + 4);
      // A length of 8 or less would have been stored inline, so it is rejected. The bytes must lie
      // after the previous run and before the name table and be valid UTF-8, so name_at can build
      // views without further checks.
      if (name_length <= static_cast<int64_t>(kInlineNameSize) || name < bound ||
          name + name_length > names ||
          !platform::is_utf8(
              {reinterpret_cast<const char*>(base + name), static_cast<size_t>(name_length)})) {
        return platform::fail(std::string(kDeserializeError));
      }
      bound = name + name_length;
    } else if (!platform::is_utf8(inline_name(field))) {
      return platform::fail(std::string(kDeserializeError));
    }
    const int64_t records = entry + 8 + le::load_i32(field + 8);
    const int64_t records_end = records + int64_t{kDefinitionRecordSize} * le::load32(field + 12);
    if (records % 4 != 0 || records < bound || records_end > names) {
      return platform::fail(std::string(kDeserializeError));
    }
    bound = records_end;
  }
  // The version is read only after the layout has passed every check, so a file of another version
  // whose layout does not fit reports the deserialize error instead.
  if (le::load32(root_bytes) != kDefinitionIndexVersion) {
    return platform::fail("unsupported definition index version");
  }
  index->file_table_ = base + files;
  index->file_count_ = file_count;
  index->name_table_ = base + names;
  index->name_count_ = name_count;
  return index;
}

std::string_view DefinitionIndex::name_at(uint32_t entry) const {
  const uint8_t* field = name_table_ + size_t{kDefinitionNameEntrySize} * entry;
  if (!is_out_of_line(field)) return inline_name(field);
  return {reinterpret_cast<const char*>(field + le::load_i32(field + 4)),
          static_cast<size_t>(out_of_line_length(field))};
}

// A lower-bound search over the name table, which the writer sorts in the same byte order
// compare_names uses. It returns an empty span when no entry compares equal, including when there
// are no names.
std::span<const uint8_t> DefinitionIndex::records_of(std::string_view name) const {
  uint32_t low = 0;
  uint32_t high = name_count_;
  while (low < high) {
    uint32_t middle = low + (high - low) / 2;
    int order = compare_names(name_at(middle), name);
    if (order == 0) {
      const uint8_t* entry = name_table_ + size_t{kDefinitionNameEntrySize} * middle;
      const uint8_t* records = entry + 8 + le::load_i32(entry + 8);
      return {records, size_t{kDefinitionRecordSize} * le::load32(entry + 12)};
    }
    if (order < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return {};
}

std::vector<Definition> DefinitionIndex::read_records(std::span<const uint8_t> records,
                                                      uint64_t limit) const {
  std::vector<Definition> found;
  uint64_t count = std::min<uint64_t>(limit, records.size() / kDefinitionRecordSize);
  const uint8_t* files_end = file_table_ + size_t{kDefinitionFileEntrySize} * file_count_;
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* record = records.data() + kDefinitionRecordSize * i;
    uint32_t document_id = le::load32(record);
    uint8_t kind_code = record[20];
    // Codes 1 to 21 become kinds 0 to 20 (code 9 is kFunction); a code of 0 or one above 21 is
    // skipped.
    if (kind_code < 1 || kind_code > kDefinitionKindCount) continue;
    // The file table is ascending by id: binary search it for the length.
    const uint8_t* low = file_table_;
    size_t span = file_count_;
    // A lower bound that leaves low at the first entry whose id is not below document_id, or at
    // files_end. For ids 2, 5, 9 and document 5: span 3, half 1, id 5 is not below, so span
    // becomes 1; then half 0, id 2 is below, so low moves to id 5 and span becomes 0.
    while (span > 0) {
      size_t half = span / 2;
      const uint8_t* middle = low + kDefinitionFileEntrySize * half;
      if (le::load32(middle) < document_id) {
        low = middle + kDefinitionFileEntrySize;
        span -= half + 1;
      } else {
        span = half;
      }
    }
    if (low == files_end || le::load32(low) != document_id) continue;
    found.push_back({document_id, le::load32(low + 4), le::load32(record + 4),
                     le::load32(record + 8), le::load32(record + 12), le::load32(record + 16),
                     static_cast<DefinitionKind>(kind_code - 1)});
  }
  return found;
}

std::vector<Definition> DefinitionIndex::find_definitions(std::string_view name,
                                                          uint64_t limit) const {
  if (limit == 0) return {};
  return read_records(records_of(name), limit);
}

std::vector<Definition> DefinitionIndex::find_definitions_in_file(std::string_view name,
                                                                  uint32_t document_id,
                                                                  uint64_t limit) const {
  std::span<const uint8_t> records = records_of(name);
  size_t count = records.size() / kDefinitionRecordSize;
  auto id_at = [&](size_t i) { return le::load32(records.data() + kDefinitionRecordSize * i); };
  // The first record whose id is not below document_id, then the first above it.
  auto partition = [&](auto before) {
    size_t low = 0;
    size_t high = count;
    while (low < high) {
      size_t middle = low + (high - low) / 2;
      if (before(id_at(middle))) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    return low;
  };
  size_t first = partition([&](uint32_t id) { return id < document_id; });
  // For record ids 3, 5, 5, 7 and document 5, first is 1 and last is 3, giving records 1 and 2; a
  // document with no records gives first == last.
  size_t last = partition([&](uint32_t id) { return id <= document_id; });
  if (first >= last || limit == 0) return {};
  return read_records(
      records.subspan(kDefinitionRecordSize * first, kDefinitionRecordSize * (last - first)),
      limit);
}

}  // namespace brisq
