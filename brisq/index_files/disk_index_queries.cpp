// The queries of an opened DiskIndex: the table is searched in the map, posting lists
// are read from postings.bin on demand, document paths come from the manifest.

#include "brisq/index_files/disk_index.hpp"
#include "brisq/index_files/posting_list_reader.hpp"

namespace brisq {
namespace {

// The documents of one index, by id.
class DocumentIter final : public DocumentIterator {
 public:
  explicit DocumentIter(const DiskIndex& index) : index_{index}, end_{index.document_count()} {}

  std::optional<DocumentEntry> next() override {
    if (next_ >= end_) return std::nullopt;
    uint32_t id = next_++;
    return DocumentEntry{id, index_.manifest().document_path(id)};
  }
  SizeHint size_hint() const override { return {0, end_ - next_}; }

 private:
  const DiskIndex& index_;
  uint32_t next_ = 0;
  uint32_t end_;
};

}  // namespace

std::optional<uint32_t> DiskIndex::find_entry(uint32_t hash) const {
  if (entry_count_ == 0) return std::nullopt;
  // Halving search that ends on the last entry not above hash.
  uint32_t base = 0;
  uint32_t size = entry_count_;
  while (size > 1) {
    uint32_t half = size / 2;
    uint32_t mid = base + half;
    if (table_entry(mid).hash <= hash) base = mid;
    size -= half;
  }
  if (table_entry(base).hash != hash) return std::nullopt;
  return base;
}

bool DiskIndex::contains_all(std::span<const uint32_t> hashes) const {
  for (uint32_t hash : hashes)
    if (!find_entry(hash)) return false;
  return true;
}

platform::Result<std::unique_ptr<PostingIter>> DiskIndex::posting_list(uint32_t hash) const {
  auto entry = find_entry(hash);
  if (!entry) return std::make_unique<EmptyPostingIter>();
  return read_posting_list(postings_file_.get(), table_entry(*entry).offset);
}

std::optional<std::string_view> DiskIndex::document_path(uint32_t id) const {
  if (id >= document_count()) return std::nullopt;
  return manifest_.document_path(id);
}

std::unique_ptr<DocumentIterator> DiskIndex::documents() const {
  return std::make_unique<DocumentIter>(*this);
}

std::vector<uint32_t> DiskIndex::all_ngrams() const {
  std::vector<uint32_t> hashes(entry_count_);
  for (uint32_t i = 0; i < entry_count_; ++i) hashes[i] = table_entry(i).hash;
  return hashes;
}

std::optional<CommitId> DiskIndex::known_commit_id() const {
  if (commit_id_ == CommitId{}) return std::nullopt;
  return commit_id_;
}

}  // namespace brisq
