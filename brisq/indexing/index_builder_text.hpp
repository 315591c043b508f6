#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "brisq/ngrams/ngrams.hpp"

// The per-file text rules of the indexing workers.
namespace brisq {

struct LineTotals {
  uint64_t lines = 0;
  uint64_t bytes = 0;  // line ends not counted
};

// Splits content at "\n" (a "\r" right before it is part of the line end; a lone "\r"
// is text; a last line without "\n" counts; no empty line after a final "\n") and
// appends every line's n-gram hashes to `hashes`.
LineTotals hash_lines(std::string_view content, const NgramAlgorithm& algorithm,
                      std::vector<uint32_t>& hashes);

// hash_lines over a large file a slice of lines at a time, running sort_unique
// whenever the list has doubled since the last run: most of a file's hashes repeat,
// so the list stays near its distinct hashes rather than growing with the file.
// The hashes that reach sort_unique in the end are the same.
LineTotals hash_lines_bounded(std::string_view content, const NgramAlgorithm& algorithm,
                              std::vector<uint32_t>& hashes, std::vector<uint32_t>& scratch);

// Lines longer than this on average mark generated or minified content.
constexpr uint64_t kMaxMeanLineLength = 1024;

// Whether a file with these totals and hashes becomes a document.
inline bool worth_indexing(const LineTotals& totals, const std::vector<uint32_t>& hashes) {
  return totals.lines > 0 && !hashes.empty() && totals.bytes / totals.lines <= kMaxMeanLineLength;
}

}  // namespace brisq
