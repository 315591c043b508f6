/*
 * Opens an on-disk index for reading: index.bin is opened as a regular file and mapped read-only,
 * its stream header is parsed, and the n-gram table and manifest are located and validated inside
 * the mapping before a DiskIndex is built. read_index_metadata separately decides whether a
 * directory holds a complete index, from index.bin's times and a bounded read of metadata.json.
 * open_complete_index needs both checks to pass and drops errors, and open_cached_index also
 * rejects layered indexes.
 */
#include "brisq/index_files/disk_index.hpp"

#include <fmt/format.h>

#include "platform/files.hpp"

namespace brisq {
namespace {

// The table's slice of the mapping, with the manifest found at the header's metadata offset.
struct Table {
  std::span<const uint8_t> table;
  ManifestView manifest;
};

// Locates the n-gram table and validates the archive. Sizes are checked in 64 bits:
// the header's count and offset come from the file and are not trusted.
platform::Result<Table> map_ngram_table(std::span<const uint8_t> file, const StreamHeader& header) {
  uint64_t header_size = header.wide ? kWideHeaderSize : kNarrowHeaderSize;
  uint64_t entry_size = header.wide ? kWideEntrySize : kNarrowEntrySize;
  uint64_t table_size = entry_size * header.entry_count;
  if (header_size + table_size > file.size())
    return platform::fail("ngram table extends beyond mmap bounds");
  // The manifest runs from metadata_offset to the end of the file, and ManifestView::validate
  // checks what lies there.
  if (header.metadata_offset >= file.size()) return platform::fail("metadata offset out of bounds");
  auto manifest = TRY(ManifestView::validate(file.subspan(header.metadata_offset)));
  return Table{file.subspan(header_size, table_size), manifest};
}

}  // namespace

std::optional<IndexInfo> read_index_metadata(const IndexDirectory& dir) {
  if (!platform::is_regular_file(dir.index_path())) return std::nullopt;
  if (!platform::is_regular_file(dir.postings_path())) return std::nullopt;
  auto times = platform::file_times(dir.index_path());
  if (!times) return std::nullopt;
  // A missing access time falls back to the modified time; with neither, the directory does not
  // count as an index.
  auto accessed = times->accessed ? times->accessed : times->modified;
  if (!accessed) return std::nullopt;
  // Creation falls back to the modified time and then to the access time found above, so it always
  // holds a value here.
  auto created = times->created ? times->created : times->modified ? times->modified : accessed;

  // Read once, never through a link, a FIFO or past the bound: anything else is no index.
  auto text = platform::read_small_regular_file(dir.metadata_path(), kMaxMetadataBytes);
  if (!text) return std::nullopt;
  auto metadata = parse_metadata_json(*text);
  // Only the current metadata version is accepted.
  if (!metadata || metadata->version != IndexMetadata::kVersion) return std::nullopt;
  return IndexInfo{*metadata, *created, *accessed};
}

DiskIndex::DiskIndex(platform::MappedFile mapping, platform::Fd index_file,
                     platform::Fd postings_file, std::span<const uint8_t> table,
                     ManifestView manifest, bool wide, uint32_t entries,
                     std::unique_ptr<NgramAlgorithm> algorithm)
    : mapping_{std::move(mapping)},
      index_file_{std::move(index_file)},
      postings_file_{std::move(postings_file)},
      table_{table},
      manifest_{manifest},
      wide_{wide},
      entry_count_{entries},
      algorithm_{std::move(algorithm)},
      commit_id_{manifest.commit_id()} {}

platform::Result<std::optional<DiskIndex>> open_disk_index(const IndexDirectory& dir) {
  // A FIFO in a file's place must not stall the opening.
  auto index_file = TRY(platform::open_read_regular(dir.index_path()));
  auto mapping = TRY(platform::MappedFile::map_read(index_file.get()));
  auto header = parse_stream_header(mapping.bytes());
  // A header that does not parse means an unknown format: an empty optional, not an error.
  if (!header) return std::optional<DiskIndex>();

  // postings.bin is opened before the table is checked, so a missing or non-regular postings file
  // fails the open itself.
  auto postings_file = TRY(platform::open_read_regular(dir.postings_path()));
  auto table = TRY(map_ngram_table(mapping.bytes(), *header));

  // The manifest names the n-gram hasher; an unknown name is an error, because no algorithm can be
  // built for it.
  std::string_view hasher = table.manifest.hasher();
  auto algorithm = ngram_algorithm_by_name(hasher);
  if (!algorithm) return platform::fail(fmt::format("unrecognized hasher: {}", hasher));

  DiskIndex index(std::move(mapping), std::move(index_file), std::move(postings_file), table.table,
                  table.manifest, header->wide, header->entry_count, std::move(algorithm));
  // definitions.bin is recorded only when it is a regular file at this moment; it is read later,
  // on demand.
  if (platform::is_regular_file(dir.definitions_path()))
    index.definitions_file_ = dir.definitions_path();
  return std::optional<DiskIndex>(std::move(index));
}

std::optional<DiskIndex> open_complete_index(const IndexDirectory& dir) {
  if (!read_index_metadata(dir)) return std::nullopt;
  auto opened = open_disk_index(dir);
  if (!opened) return std::nullopt;
  return std::move(*opened);
}

std::optional<CachedIndex> open_cached_index(const std::filesystem::path& cache_dir,
                                             const CommitId& commit) {
  IndexDirectory dir = index_directory_for(cache_dir, commit);
  auto index = open_complete_index(dir);
  // A layered index counts as absent: the build tool writes full ones.
  if (!index || index->manifest().base_commit_id()) return std::nullopt;
  // Only the count and the directory survive; the opened mapping and files close when index goes
  // out of scope.
  return CachedIndex{index->document_count(), std::move(dir)};
}

}  // namespace brisq
