#include "brisq/indexing/index_builder_text.hpp"

#include <algorithm>
#include <cstring>

#include "brisq/ngrams/sort_unique.hpp"

namespace brisq {

LineTotals hash_lines(std::string_view content, const NgramAlgorithm& algorithm,
                      std::vector<uint32_t>& hashes) {
  LineTotals totals;
  while (!content.empty()) {
    const void* found = std::memchr(content.data(), '\n', content.size());
    size_t end = found ? static_cast<size_t>(static_cast<const char*>(found) - content.data())
                       : content.size();
    std::string_view line = content.substr(0, end);
    if (found && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    algorithm.sparse_ngram_hashes(line, hashes);
    totals.bytes += line.size();
    ++totals.lines;
    content.remove_prefix(found ? end + 1 : end);
  }
  return totals;
}

LineTotals hash_lines_bounded(std::string_view content, const NgramAlgorithm& algorithm,
                              std::vector<uint32_t>& hashes, std::vector<uint32_t>& scratch) {
  // Slices end after a line end, so lines and totals are as in one pass. Large files
  // are mostly generated and repeat themselves: a few thousand distinct hashes among
  // millions. Sorting the repeats out every few slices keeps a worker's lists near
  // a megabyte, where one sort at the end let eight workers on such files at once
  // hold ~15 MB each.
  constexpr size_t kSliceBytes = 64 << 10;
  // Below this the list is left to the caller's one sort.
  constexpr size_t kSortFrom = size_t{1} << 17;
  LineTotals totals;
  size_t sort_at = kSortFrom;
  while (!content.empty()) {
    size_t cut = content.size();
    if (cut > kSliceBytes) {
      size_t line_end = content.find('\n', kSliceBytes - 1);
      if (line_end != std::string_view::npos) cut = line_end + 1;
    }
    LineTotals slice = hash_lines(content.substr(0, cut), algorithm, hashes);
    totals.lines += slice.lines;
    totals.bytes += slice.bytes;
    content.remove_prefix(cut);
    if (hashes.size() >= sort_at) {
      sort_unique(hashes, scratch);
      sort_at = std::max(kSortFrom, 2 * hashes.size());
    }
  }
  return totals;
}

}  // namespace brisq
