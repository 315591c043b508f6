/*
 * An NgramAlgorithm, named "null", whose every method yields nothing. It serves posting-map tests
 * that need an algorithm object to build the index while they feed it hashes themselves.
 */
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "brisq/ngrams/ngrams.hpp"

namespace brisq::testing {

// The posting map never extracts hashes itself; any scheme object serves.
class NullAlgorithm final : public NgramAlgorithm {
 public:
  std::string_view name() const override { return "null"; }
  void sparse_ngram_hashes(std::string_view, std::vector<uint32_t>&) const override {}
  NgramTexts sparse_ngram_texts(std::string_view) const override { return {}; }
  std::vector<uint32_t> covering_ngram_hashes(std::string_view) const override { return {}; }
  NgramTexts covering_ngram_texts(std::string_view) const override { return {}; }
  // The object holds no state, so a fresh one is an exact clone.
  std::unique_ptr<NgramAlgorithm> clone_box() const override {
    return std::make_unique<NullAlgorithm>();
  }
};

}  // namespace brisq::testing
