#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace brisq {

// N-gram hash -> the n-gram's bytes, a view into the caller's input (which must outlive it).
using NgramTexts = std::unordered_map<uint32_t, std::string_view>;

// A weighted sparse n-gram scheme. Immutable: one object serves every thread.
class NgramAlgorithm {
 public:
  virtual ~NgramAlgorithm() = default;

  // The scheme's name; lives as long as the program.
  virtual std::string_view name() const = 0;
  // Appends the hash of every sparse n-gram of data to out, in emission order.
  virtual void sparse_ngram_hashes(std::string_view data, std::vector<uint32_t>& out) const = 0;
  // The sparse n-grams by hash; a later n-gram with the same hash replaces an earlier one.
  virtual NgramTexts sparse_ngram_texts(std::string_view data) const = 0;
  // The hashes of the covering n-grams, ascending and distinct: what a query must find.
  virtual std::vector<uint32_t> covering_ngram_hashes(std::string_view data) const = 0;
  // The covering n-grams by hash; a later n-gram with the same hash replaces an earlier one.
  virtual NgramTexts covering_ngram_texts(std::string_view data) const = 0;
  virtual std::unique_ptr<NgramAlgorithm> clone_box() const = 0;
};

// "github-sparse-freq".
std::unique_ptr<NgramAlgorithm> default_ngram_algorithm();
// The scheme whose name equals name byte for byte; nothing for any other text.
std::unique_ptr<NgramAlgorithm> ngram_algorithm_by_name(std::string_view name);

}  // namespace brisq
