/*
 * Serializes a DefinitionIndexBuilder into the layout DefinitionIndex reads.
 * encode_definition_index drains the builder's name map and sorts each name's definitions, the
 * names and the file lengths. It then makes one pass that assigns every position and the total
 * size before allocating, and a second pass that writes the file table, name bytes, records, name
 * table and root. write_definition_index encodes, then writes and syncs the bytes as one file.
 */
#include "brisq/definitions/definition_index_writer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

#include "brisq/little_endian.hpp"
#include "platform/dir_at.hpp"
#include "platform/files.hpp"

namespace brisq {
namespace {

uint64_t round_up4(uint64_t position) {
  // Rounds up to the next multiple of 4: 13 gives 16, and 16 stays 16.
  return (position + 3) & ~uint64_t{3};
}

struct NameLayout {
  std::string name;
  std::vector<Definition> definitions;
  uint64_t name_position = 0;  // out-of-line names only
  uint64_t records_position = 0;
};

void store_i32(uint8_t* p, int64_t value) {
  // Stores the low 32 bits, the two's complement form, which holds any relative offset within a
  // file under the default 256 MiB limit.
  le::store32(p, static_cast<uint32_t>(value));
}

}  // namespace

platform::Result<std::string> encode_definition_index(DefinitionIndexBuilder builder,
                                                      uint64_t size_limit) {
  std::vector<NameLayout> names;
  names.reserve(builder.definitions_by_name.size());
  while (!builder.definitions_by_name.empty()) {
    // Moves each name and its definitions out of the builder, emptying it as the loop goes.
    auto node = builder.definitions_by_name.extract(builder.definitions_by_name.begin());
    auto& definitions = node.mapped();
    // By the whole record, not just the stored key, so the file does not depend on the
    // order the workers added equal positions in.
    std::sort(definitions.begin(), definitions.end(), [](const Definition& a, const Definition& b) {
      return std::tie(a.document_id, a.start_line, a.start_column, a.end_line, a.end_column,
                      a.kind) < std::tie(b.document_id, b.start_line, b.start_column, b.end_line,
                                         b.end_column, b.kind);
    });
    names.push_back({std::move(node.key()), std::move(definitions)});
  }
  // std::string's < compares bytes as unsigned values with a prefix first, the same order the
  // reader's binary search over names relies on.
  std::sort(names.begin(), names.end(),
            [](const NameLayout& a, const NameLayout& b) { return a.name < b.name; });
  std::vector<std::pair<uint32_t, uint32_t>> files(builder.file_lengths.begin(),
                                                   builder.file_lengths.end());
  // Pairs sort by id first, giving the ascending file table that read_records binary-searches.
  std::sort(files.begin(), files.end());

  // Positions first, so that the size is known before anything is allocated.
  uint64_t position = kDefinitionFileEntrySize * files.size();
  // With 2 files and one 10-byte name with 3 definitions, position starts at 16 and the name goes
  // at 16. Its records go at round_up4(26) = 28 and end at 100. The name table is then at 100, the
  // root at 116, and the file is 136 bytes.
  for (auto& layout : names) {
    // The cap keeps the packed length word, (len >> 6) << 8 plus the low bits, within 32 bits.
    if (layout.name.size() > kMaxDefinitionNameSize) {
      return platform::fail("failed to serialize definition index");
    }
    if (layout.name.size() > kInlineNameSize) {
      layout.name_position = position;
      position += layout.name.size();
    }
    // Name bytes need no alignment, but each record run starts on a multiple of 4, as open
    // requires.
    layout.records_position = position = round_up4(position);
    position += kDefinitionRecordSize * layout.definitions.size();
  }
  const uint64_t name_table = round_up4(position);
  const uint64_t root = name_table + kDefinitionNameEntrySize * names.size();
  const uint64_t length = root + kDefinitionRootSize;
  if (length > size_limit) {
    return platform::fail(fmt::format("definition index exceeds {} byte limit", size_limit));
  }

  // The string is zero-filled, so every padding byte and the three spare bytes of each record are
  // already zero.
  std::string bytes(length, '\0');
  auto* out = reinterpret_cast<uint8_t*>(bytes.data());
  for (size_t i = 0; i < files.size(); ++i) {
    le::store32(out + kDefinitionFileEntrySize * i, files[i].first);
    le::store32(out + kDefinitionFileEntrySize * i + 4, files[i].second);
  }
  for (size_t i = 0; i < names.size(); ++i) {
    const NameLayout& layout = names[i];
    const uint64_t entry = name_table + kDefinitionNameEntrySize * i;
    uint8_t* field = out + entry;
    if (layout.name.size() > kInlineNameSize) {
      std::copy(layout.name.begin(), layout.name.end(), out + layout.name_position);
      uint64_t size = layout.name.size();
      le::store32(field, static_cast<uint32_t>((size & 0x3F) | 0x80 | ((size >> 6) << 8)));
      store_i32(field + 4,
                static_cast<int64_t>(layout.name_position) - static_cast<int64_t>(entry));
    } else {
      // The field is first filled with 0xFF and the name is then copied over it, so an empty name
      // leaves all eight bytes as 0xFF.
      std::fill(field, field + kInlineNameSize, 0xFF);
      std::copy(layout.name.begin(), layout.name.end(), field);
    }
    store_i32(field + 8,
              static_cast<int64_t>(layout.records_position) - static_cast<int64_t>(entry + 8));
    le::store32(field + 12, static_cast<uint32_t>(layout.definitions.size()));
    uint8_t* record = out + layout.records_position;
    for (const Definition& d : layout.definitions) {
      le::store32(record, d.document_id);
      le::store32(record + 4, d.start_line);
      le::store32(record + 8, d.start_column);
      le::store32(record + 12, d.end_line);
      le::store32(record + 16, d.end_column);
      record[20] = static_cast<uint8_t>(static_cast<unsigned>(d.kind) + 1);
      record += kDefinitionRecordSize;
    }
  }
  uint8_t* root_bytes = out + root;
  le::store32(root_bytes, kDefinitionIndexVersion);
  // The file table always sits at position 0, so its offset from root + 4 is just the negation.
  store_i32(root_bytes + 4, -static_cast<int64_t>(root + 4));
  le::store32(root_bytes + 8, static_cast<uint32_t>(files.size()));
  store_i32(root_bytes + 12, static_cast<int64_t>(name_table) - static_cast<int64_t>(root + 12));
  le::store32(root_bytes + 16, static_cast<uint32_t>(names.size()));
  return bytes;
}

platform::Status write_definition_index(DefinitionIndexBuilder builder,
                                        const platform::HeldDir& dir, const std::string& name) {
  // Uses the default 256 MiB limit; if encoding fails, the function returns before any file is
  // created.
  std::string bytes = TRY(encode_definition_index(std::move(builder)));
  constexpr std::string_view kContext = "failed to write definition index";
  auto file =
      TRY(with_context(platform::create_truncate_at(dir.fd(), name, 0644), std::string(kContext)));
  TRY(with_context(platform::write_all(file.get(), bytes), std::string(kContext)));
  // Flushed like the other files of an index before its directory is published.
  TRY(with_context(platform::sync(file.get()), std::string(kContext)));
  return {};
}

}  // namespace brisq
