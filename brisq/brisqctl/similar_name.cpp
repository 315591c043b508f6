/*
 * Scores how alike two byte strings are by the Jaro measure and picks the closest of a list of
 * candidate names; most_similar scores each candidate with jaro_similarity.
 */
#include "brisq/brisqctl/similar_name.hpp"

#include <algorithm>
#include <vector>

namespace brisqctl {

double jaro_similarity(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  // Match window is half the longer length minus one: lengths 5 and 8 give 8/2 - 1 = 3.
  size_t range = std::max(a.size(), b.size()) / 2;
  range = range > 0 ? range - 1 : 0;
  std::vector<bool> a_matched(a.size()), b_matched(b.size());
  size_t matches = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    size_t low = i > range ? i - range : 0;
    size_t high = std::min(b.size(), i + range + 1);
    for (size_t j = low; j < high; ++j) {
      // Each character of b is matched at most once, to the first equal unmatched one in the
      // window.
      if (!b_matched[j] && a[i] == b[j]) {
        a_matched[i] = b_matched[j] = true;
        ++matches;
        break;
      }
    }
  }
  if (matches == 0) return 0.0;
  size_t transpositions = 0;
  size_t j = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!a_matched[i]) continue;
    while (!b_matched[j]) ++j;
    if (a[i] != b[j]) ++transpositions;
    ++j;
  }
  // Each swapped pair was counted twice, once per side.
  transpositions /= 2;
  double m = static_cast<double>(matches);
  return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) +
          (m - static_cast<double>(transpositions)) / m) /
         3.0;
}

std::optional<std::string_view> most_similar(std::string_view name,
                                             std::span<const std::string_view> candidates) {
  std::optional<std::string_view> best;
  double best_score = 0.7;
  for (auto candidate : candidates) {
    double score = jaro_similarity(name, candidate);
    // A score of exactly 0.7 never starts a best, but ties with an existing best go to the later
    // candidate.
    if (score > best_score || (best && score == best_score)) {
      best = candidate;
      best_score = score;
    }
  }
  return best;
}

}  // namespace brisqctl
