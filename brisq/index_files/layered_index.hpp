#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "brisq/index_files/disk_index.hpp"
#include "brisq/index_files/disk_index_directory.hpp"
#include "brisq/index_files/index_reader.hpp"

// A layered index: an overlay index written on top of the index of an earlier commit
// (its base), holding the documents that are new or changed and naming the base
// documents that no longer count. The pair reads as one index:
//
//   ids 0 .. B-1        the base's documents (B = the base's document count, asked anew
//                       by every call), removed ones included: they keep their ids and
//                       paths but are left out of posting lists and document lists
//   ids B .. B+n-1      the overlay's n documents, overlay document i as B + i
//
// Example: B = 3, removed (1), two overlay documents. document_count is 5; a hash whose
// base list is 0, 1, 2 and whose overlay list is 0, 1 lists 0, 2, 3, 4; documents are
// 0, 2, 3, 4; document_path(1) is still the base's. Ids wrap modulo 2^32.
//
// The base is any IndexReader, so layers nest.
namespace brisq {

// Chains longer than this are refused: no real history of layers gets near it, and a
// damaged or hand-made cache must not open base after base for ever.
inline constexpr size_t kMaxIndexChainDepth = 64;

class LayeredIndex final : public IndexReader {
 public:
  // The removed ids are taken from the overlay's manifest and sorted.
  LayeredIndex(DiskIndex overlay, std::unique_ptr<IndexReader> base);

  const NgramAlgorithm& algorithm() const override { return overlay_.algorithm(); }
  // Whether every hash is in the overlay or the base; removed documents do not matter.
  bool contains_all(std::span<const uint32_t> hashes) const override;
  const CommitId& commit_id() const override { return overlay_.commit_id(); }
  uint32_t document_count() const override { return overlay_count_ + base_->document_count(); }
  // The base list without removed ids, then the overlay list shifted by B; merged lazily.
  platform::Result<std::unique_ptr<PostingIter>> posting_list(uint32_t hash) const override;
  std::optional<std::string_view> document_path(uint32_t id) const override;
  // A path in both layers resolves to the overlay's document.
  std::optional<uint32_t> document_id(std::string_view path) const override;
  std::unique_ptr<DocumentIterator> documents() const override;
  // Both layers' hashes, ascending, each once.
  std::vector<uint32_t> all_ngrams() const override;
  bool has_definitions() const override {
    return overlay_.has_definitions() && base_->has_definitions();
  }
  bool definitions_cached() const override {
    return overlay_.definitions_cached() && base_->definitions_cached();
  }
  // The overlay's definitions first (ids shifted by B), then the base's without the
  // removed documents, up to `limit` in all. None unless both layers have definitions.
  platform::Result<std::vector<Definition>> find_definitions(std::string_view name,
                                                             uint64_t limit) const override;
  platform::Result<std::vector<Definition>> find_definitions_in_file(std::string_view name,
                                                                     uint32_t document_id,
                                                                     uint64_t limit) const override;
  std::optional<CommitId> known_commit_id() const override { return overlay_.known_commit_id(); }

 private:
  // Declared in reverse order of release: the overlay goes first, then the base.
  std::vector<uint32_t> removed_;  // sorted, repeats kept
  std::unique_ptr<IndexReader> base_;
  DiskIndex overlay_;
  uint32_t overlay_count_;
};

// Opens an index directory for reading: the DiskIndex itself when it has no base, else a
// LayeredIndex over its base chain, each base looked up in cache_dir by its commit id.
// A directory in a format we do not know gives "Unsupported or unrecognized index
// format at <its index.bin>. ..."; a chain that comes back to a commit already opened,
// or deeper than kMaxIndexChainDepth, is an error.
platform::Result<std::unique_ptr<IndexReader>> open_index_chain(
    const IndexDirectory& dir, const std::filesystem::path& cache_dir);

}  // namespace brisq
