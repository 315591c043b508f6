#include "brisq/indexing/index_builder_text.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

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
  // Slices end after a line end, so lines and totals are as in one pass.
  constexpr size_t kSliceBytes = 256 << 10;
  // Below this the list is left to the caller's one sort.
  constexpr size_t kSortFrom = size_t{1} << 20;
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

void sort_unique(std::vector<uint32_t>& hashes, std::vector<uint32_t>& scratch) {
  // Below this a comparison sort wins over clearing the digit counts.
  constexpr size_t kRadixFrom = 2048;
  if (hashes.size() >= kRadixFrom) {
    // Common n-grams repeat all over a file: drop most repeats before sorting, through
    // a direct-mapped table of recent hashes (what slips through, the sort removes).
    // Whether a hash repeats is a coin toss to the branch predictor: write every hash
    // and only advance past the new ones. 0 doubles as the empty slot, so it is always
    // kept.
    constexpr size_t kSlots = 4096;
    scratch.assign(kSlots, 0);
    size_t kept = 0;
    uint32_t* out = hashes.data();
    for (uint32_t h : hashes) {
      uint32_t& slot = scratch[h & (kSlots - 1)];
      out[kept] = h;
      kept += (slot != h) | (h == 0);
      slot = h;
    }
    hashes.resize(kept);
  }
  if (hashes.size() < kRadixFrom) {
    std::sort(hashes.begin(), hashes.end());
  } else {
    // Three passes of 11, 11 and 10 bits, least significant first; each is stable.
    constexpr int kBits = 11;
    constexpr size_t kBuckets = size_t{1} << kBits;
    scratch.resize(hashes.size());
    std::array<std::array<uint32_t, kBuckets>, 3> counts{};
    for (uint32_t h : hashes) {
      ++counts[0][h & (kBuckets - 1)];
      ++counts[1][(h >> kBits) & (kBuckets - 1)];
      ++counts[2][h >> (2 * kBits)];
    }
    uint32_t* from = hashes.data();
    uint32_t* to = scratch.data();
    for (int pass = 0; pass < 3; ++pass) {
      uint32_t offset = 0;
      for (auto& count : counts[pass]) offset += std::exchange(count, offset);
      int shift = pass * kBits;
      for (size_t i = 0; i < hashes.size(); ++i) {
        uint32_t h = from[i];
        to[counts[pass][(h >> shift) & (kBuckets - 1)]++] = h;
      }
      std::swap(from, to);
    }
    // Three passes leave the sorted list in scratch.
    hashes.swap(scratch);
  }
  hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
}

}  // namespace brisq
