#pragma once

// definitions.bin: the names an index's documents define, and where.
//
// All integers little-endian. A position is a byte offset from the start of the file;
// a relative offset is a signed 32-bit value added to the position of the field holding
// it (for a name field: the position of its name entry). In order:
//
//   file table    8 bytes per document offered, ascending by id:
//                   u32 document id, u32 file length
//   per name, in name-table order:
//                 its bytes when longer than 8, zero bytes up to a multiple of 4,
//                 then its definition records, 24 bytes each, ascending by
//                 (document id, start line, start column):
//                   u32 document id, u32 start line, u32 start column (UTF-16 units),
//                   u32 end line, u32 end column, u8 kind + 1 (1 to 21), 3 zero bytes
//   zero bytes up to a multiple of 4
//   name table    16 bytes per distinct name, ascending by its bytes (a prefix first):
//                   8-byte name field, i32 offset of the first record relative to
//                   (entry + 8), u32 record count
//   root          the last 20 bytes: u32 version (1), i32 offset of the file table
//                   relative to (root + 4), u32 file count, i32 offset of the name table
//                   relative to (root + 12), u32 name count
//
// A name field holds a name of up to 8 bytes inline, padded with 0xFF (UTF-8 never
// starts with a continuation byte, and an empty name starts with 0xFF). A longer name
// is out of line: bytes 0-3 the word (len & 0x3F) | 0x80 | (len >> 6) << 8, whose first
// byte is therefore a continuation byte, and bytes 4-7 the i32 position of the name's
// bytes minus the entry's. The file is at most 256 MiB.
//
// One document (id 0, 100 bytes) defining f, a function (kind 8), from 2:4 to 2:5:
//   0   00000000 64000000                         file table
//   8   00000000 02000000 04000000 02000000
//       05000000 09000000                         f's record (kind code 9)
//   32  66FFFFFFFFFFFFFF E0FFFFFF 01000000        name entry: "f", records at 8
//   48  01000000 CCFFFFFF 01000000 E4FFFFFF 01000000   root: tables at 0 and 32
// An empty index is its 20-byte root: version 1, -4, 0, -12, 0.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "brisq/definitions/definition_index_builder.hpp"
#include "platform/error.hpp"
#include "platform/fd.hpp"
#include "platform/mmap.hpp"

namespace brisq {

constexpr uint32_t kDefinitionIndexVersion = 1;
constexpr uint64_t kMaxDefinitionIndexSize = uint64_t{1} << 28;
constexpr size_t kDefinitionRootSize = 20;
constexpr size_t kDefinitionRecordSize = 24;
constexpr size_t kDefinitionFileEntrySize = 8;
constexpr size_t kDefinitionNameEntrySize = 16;
constexpr size_t kInlineNameSize = 8;
constexpr uint64_t kMaxDefinitionNameSize = (uint64_t{1} << 30) - 1;

// One opened definitions.bin, read in place from its memory map. Immutable: any number
// of threads may look names up at once.
class DefinitionIndex {
 public:
  // Checks every table and name against the file's bounds, so that lookups never read
  // outside the map. Fails with "failed to deserialize definition index" or
  // "unsupported definition index version".
  static platform::Result<std::shared_ptr<const DefinitionIndex>> open(platform::Fd file,
                                                                       platform::MappedFile map);

  // The definitions of `name`, looking at no more than `limit` records (those skipped,
  // for a document missing from the file table or a kind out of range, count too).
  std::vector<Definition> find_definitions(std::string_view name, uint64_t limit) const;
  // The same, for the document `document_id` only.
  std::vector<Definition> find_definitions_in_file(std::string_view name, uint32_t document_id,
                                                   uint64_t limit) const;

 private:
  DefinitionIndex(platform::Fd file, platform::MappedFile map);
  std::string_view name_at(uint32_t entry) const;
  // The records of `name`; empty when it is not in the index.
  std::span<const uint8_t> records_of(std::string_view name) const;
  std::vector<Definition> read_records(std::span<const uint8_t> records, uint64_t limit) const;

  platform::Fd file_;
  platform::MappedFile map_;
  const uint8_t* file_table_ = nullptr;
  uint32_t file_count_ = 0;
  const uint8_t* name_table_ = nullptr;
  uint32_t name_count_ = 0;
};

}  // namespace brisq
