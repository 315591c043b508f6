/*
 * Reads an overlay index and the index beneath it as one index. Posting lists and document lists
 * walk the base first, skipping the ids the overlay's manifest names as removed, then the overlay
 * with each id shifted by the base's document count. The removed list is sorted once in the
 * constructor, so each iterator can consume it with a single forward cursor. open_index_chain
 * opens each directory down the chain of base commits, then wraps them bottom up so the deepest
 * index becomes the innermost base.
 */
#include "brisq/index_files/layered_index.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace brisq {
namespace {

// Callers must pass non-decreasing ids, or a removed id the cursor has already passed is missed.
// Example: removed (1, 4), pos 0: id 0 gives false with pos 0; id 1 gives true; id 2 moves pos to
// 1 and gives false.
bool is_removed(std::span<const uint32_t> removed, size_t& pos, uint32_t id) {
  // Ids come ascending, so one forward pass over the sorted list serves a whole iterator.
  while (pos < removed.size() && removed[pos] < id) ++pos;
  return pos < removed.size() && removed[pos] == id;
}

// An overlay list moved into the layered id space.
class OffsetPostingIter final : public PostingIter {
 public:
  // bound_ may read inner_ here only because inner_ is declared before bound_.
  OffsetPostingIter(std::unique_ptr<PostingIter> inner, uint32_t offset)
      : inner_{std::move(inner)}, offset_{offset}, bound_{inner_->remaining_bound()} {}

  std::optional<uint32_t> next() override {
    auto id = inner_->next();
    if (!id) return std::nullopt;
    // The bound stops at zero, so remaining_bound cannot underflow if the inner list yields more
    // than it promised.
    if (bound_ > 0) --bound_;
    // uint32_t addition, so the shifted id wraps modulo 2^32.
    return *id + offset_;
  }
  uint64_t remaining_bound() const override { return bound_; }
  SizeHint size_hint() const override { return {bound_, bound_}; }

 private:
  std::unique_ptr<PostingIter> inner_;
  uint32_t offset_;
  uint64_t bound_;
};

// The base list without the removed ids, then the overlay list.
class LayeredPostingIter final : public PostingIter {
 public:
  LayeredPostingIter(std::unique_ptr<PostingIter> base, std::span<const uint32_t> removed,
                     std::unique_ptr<PostingIter> overlay)
      : base_{std::move(base)}, removed_{removed}, overlay_{std::move(overlay)} {}

  // base_done_ keeps base_->next() from being called again once it has returned none.
  std::optional<uint32_t> next() override {
    while (!base_done_) {
      auto id = base_->next();
      if (!id) {
        base_done_ = true;
        break;
      }
      if (!is_removed(removed_, removed_pos_, *id)) return id;
    }
    return overlay_->next();
  }
  // Removed ids are not subtracted, so this is only an upper bound; the sum saturates instead of
  // overflowing.
  uint64_t remaining_bound() const override {
    uint64_t base = base_->remaining_bound();
    uint64_t overlay = overlay_->remaining_bound();
    return base > std::numeric_limits<uint64_t>::max() - overlay
               ? std::numeric_limits<uint64_t>::max()
               : base + overlay;
  }
  // The count is unknown without walking the base, since any of its ids may be removed.
  SizeHint size_hint() const override { return {}; }

 private:
  std::unique_ptr<PostingIter> base_;
  bool base_done_ = false;
  std::span<const uint32_t> removed_;
  size_t removed_pos_ = 0;
  std::unique_ptr<PostingIter> overlay_;
};

// The base's documents that still count, then the overlay's.
class LayeredDocumentIter final : public DocumentIterator {
 public:
  LayeredDocumentIter(std::unique_ptr<DocumentIterator> base, std::span<const uint32_t> removed,
                      const DiskIndex& overlay, uint32_t base_count)
      : base_{std::move(base)},
        removed_{removed},
        overlay_{overlay},
        base_count_{base_count},
        overlay_count_{overlay.document_count()} {}

  // base_ is dropped once exhausted, so later calls go straight to the overlay and size_hint
  // becomes exact.
  std::optional<DocumentEntry> next() override {
    if (base_) {
      while (auto document = base_->next())
        if (!is_removed(removed_, removed_pos_, document->id)) return document;
      base_.reset();
    }
    if (overlay_pos_ >= overlay_count_) return std::nullopt;
    uint32_t i = overlay_pos_++;
    // Overlay document i gets id base_count_ + i: with base count 3, i = 1 gives id 4.
    return DocumentEntry{base_count_ + i, overlay_.manifest().document_path(i)};
  }
  SizeHint size_hint() const override {
    if (base_) return {};
    return {0, overlay_count_ - overlay_pos_};
  }

 private:
  std::unique_ptr<DocumentIterator> base_;  // released as soon as it ends
  std::span<const uint32_t> removed_;
  size_t removed_pos_ = 0;
  const DiskIndex& overlay_;
  uint32_t base_count_;
  uint32_t overlay_count_;
  uint32_t overlay_pos_ = 0;
};

}  // namespace

// removed_ reads the parameter before overlay_ moves from it; this relies on removed_ being
// declared before overlay_.
LayeredIndex::LayeredIndex(DiskIndex overlay, std::unique_ptr<IndexReader> base)
    : removed_{overlay.manifest().removed_base_doc_ids()},
      base_{std::move(base)},
      overlay_{std::move(overlay)},
      overlay_count_{overlay_.document_count()} {
  std::sort(removed_.begin(), removed_.end());
}

bool LayeredIndex::contains_all(std::span<const uint32_t> hashes) const {
  // Gives true at once for an empty hashes span.
  if (base_->contains_all(hashes)) return true;
  std::vector<uint32_t> not_in_overlay;
  for (uint32_t hash : hashes)
    if (!overlay_.find_entry(hash)) not_in_overlay.push_back(hash);
  // Every hash missed the overlay, so the base would fail on the same set again.
  if (not_in_overlay.size() == hashes.size()) return false;
  return base_->contains_all(not_in_overlay);
}

// Both lists are opened before iteration, and a failure in either fails the call; the shift is the
// base count at this moment.
platform::Result<std::unique_ptr<PostingIter>> LayeredIndex::posting_list(uint32_t hash) const {
  auto base = TRY(base_->posting_list(hash));
  auto overlay = TRY(overlay_.posting_list(hash));
  auto shifted = std::make_unique<OffsetPostingIter>(std::move(overlay), base_->document_count());
  return std::make_unique<LayeredPostingIter>(std::move(base), removed_, std::move(shifted));
}

// Removed base ids still resolve here, to their base paths.
std::optional<std::string_view> LayeredIndex::document_path(uint32_t id) const {
  uint32_t base_count = base_->document_count();
  if (id < base_count) return base_->document_path(id);
  return overlay_.document_path(id - base_count);
}

std::optional<uint32_t> LayeredIndex::document_id(std::string_view path) const {
  if (auto id = overlay_.document_id(path)) return base_->document_count() + *id;
  return base_->document_id(path);
}

std::unique_ptr<DocumentIterator> LayeredIndex::documents() const {
  return std::make_unique<LayeredDocumentIter>(base_->documents(), removed_, overlay_,
                                               base_->document_count());
}

// Concatenated, then sorted and deduplicated, because a hash can appear in both layers.
std::vector<uint32_t> LayeredIndex::all_ngrams() const {
  std::vector<uint32_t> hashes = overlay_.all_ngrams();
  std::vector<uint32_t> base = base_->all_ngrams();
  hashes.insert(hashes.end(), base.begin(), base.end());
  std::sort(hashes.begin(), hashes.end());
  hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
  return hashes;
}

platform::Result<std::unique_ptr<IndexReader>> open_index_chain(
    const IndexDirectory& dir, const std::filesystem::path& cache_dir) {
  // Opened top down, without recursion, then assembled bottom up.
  std::vector<DiskIndex> layers;
  IndexDirectory next = dir;
  for (;;) {
    // An empty result, as opposed to an error, means the format is not one this reader knows.
    auto opened = TRY(open_disk_index(next));
    if (!opened)
      return platform::fail(fmt::format(
          "Unsupported or unrecognized index format at {}. Please rebuild the index using a "
          "current version of brisq.",
          next.index_path().string()));
    std::optional<CommitId> base = opened->manifest().base_commit_id();
    layers.push_back(std::move(*opened));
    if (!base) break;
    // Refuses a base whose commit is already in the chain, which would otherwise open layers
    // without end.
    for (const DiskIndex& layer : layers)
      if (layer.commit_id() == *base)
        return platform::fail(
            fmt::format("layered index chain loops back to commit {}", to_hex(*base)));
    if (layers.size() == kMaxIndexChainDepth)
      return platform::fail(
          fmt::format("layered index chain is deeper than {} indexes", kMaxIndexChainDepth));
    next = index_directory_for(cache_dir, *base);
  }
  // The last layer pushed has no base, so it becomes the innermost reader, and each earlier layer
  // wraps the one after it.
  std::unique_ptr<IndexReader> reader = std::make_unique<DiskIndex>(std::move(layers.back()));
  layers.pop_back();
  while (!layers.empty()) {
    reader = std::make_unique<LayeredIndex>(std::move(layers.back()), std::move(reader));
    layers.pop_back();
  }
  return reader;
}

}  // namespace brisq
