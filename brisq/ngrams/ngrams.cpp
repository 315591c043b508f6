/*
 * Implements the named n-gram schemes as one class template over a bigram weight. Each method
 * tests the processor once per call, then runs a pass with a fresh NgramHasher inside a generic
 * lambda. The pass, the hasher and the weight are therefore compiled once for each kernel. Hash
 * lists are either appended in emission order or sorted and deduplicated. Text maps hold views
 * into the caller's data. A Scheme holds only its name, so one object can serve every thread.
 */
#include "brisq/ngrams/ngrams.hpp"

#include <memory>

#include "brisq/ngrams/crc32c.hpp"
#include "brisq/ngrams/crc32c_kernels.hpp"
#include "brisq/ngrams/ngram_hasher.hpp"
#include "brisq/ngrams/ngram_passes.hpp"
#include "brisq/ngrams/ngram_weights.hpp"
#include "brisq/ngrams/sort_unique.hpp"

namespace brisq {
namespace {

using crc32c_detail::Sse42Kernel;
using crc32c_detail::TableKernel;

// Runs f(kernel) with the CRC kernel this processor supports. The instruction variant is one
// flattened function, so the whole pass is compiled with the instructions available inline.
template <class F>
[[gnu::target("sse4.2,pclmul"), gnu::flatten]] void run_with_sse42(F& f) {
  f(Sse42Kernel{});
}

template <class F>
void with_crc_kernel(F&& f) {
  // One kernel serves the whole call, so every hash in one result comes from the same path.
  if (crc32c_hardware()) {
    run_with_sse42(f);
  } else {
    f(TableKernel{});
  }
}

// Weight is itself a template over the kernel and is instantiated as Weight<K> inside each method,
// so the CRC weight uses the same kernel as the hasher.
template <template <class> class Weight>
class Scheme final : public NgramAlgorithm {
 public:
  explicit Scheme(std::string_view name) : name_(name) {}

  std::string_view name() const override { return name_; }

  void sparse_ngram_hashes(std::string_view data, std::vector<uint32_t>& out) const override {
    // Every n-gram spans two bigrams, so it is at least 3 bytes long; shorter input returns before
    // the processor test.
    if (data.size() < 3) return;
    // K is an empty tag object whose type alone picks the kernel for NgramHasher and the weight.
    with_crc_kernel([&]<class K>(K) {
      NgramHasher<K> hash(data);
      // Hashes are pushed as the pass emits them, without sorting, so repeats stay in out.
      for_each_sparse_ngram(data, Weight<K>{},
                            [&](size_t begin, size_t end) { out.push_back(hash(begin, end)); });
    });
  }

  NgramTexts sparse_ngram_texts(std::string_view data) const override {
    NgramTexts texts;
    if (data.size() < 3) return texts;
    with_crc_kernel([&]<class K>(K) {
      NgramHasher<K> hash(data);
      for_each_sparse_ngram(data, Weight<K>{}, [&](size_t begin, size_t end) {
        // Equal hashes from different ranges overwrite each other, so only the last text emitted
        // for a hash survives.
        texts.insert_or_assign(hash(begin, end), data.substr(begin, end - begin));
      });
    });
    return texts;
  }

  std::vector<uint32_t> covering_ngram_hashes(std::string_view data) const override {
    std::vector<uint32_t> hashes;
    if (data.size() < 3) return hashes;
    with_crc_kernel([&]<class K>(K) {
      NgramHasher<K> hash(data);
      for_each_covering_ngram(
          data, Weight<K>{}, [&](size_t begin, size_t end) { hashes.push_back(hash(begin, end)); });
    });
    // Scratch is a local, so concurrent calls on one object share nothing mutable.
    std::vector<uint32_t> scratch;
    sort_unique(hashes, scratch);
    return hashes;
  }

  NgramTexts covering_ngram_texts(std::string_view data) const override {
    NgramTexts texts;
    if (data.size() < 3) return texts;
    with_crc_kernel([&]<class K>(K) {
      NgramHasher<K> hash(data);
      for_each_covering_ngram(data, Weight<K>{}, [&](size_t begin, size_t end) {
        texts.insert_or_assign(hash(begin, end), data.substr(begin, end - begin));
      });
    });
    return texts;
  }

  std::unique_ptr<NgramAlgorithm> clone_box() const override {
    // Scheme has no state but its name, so a clone is a fresh object with the same weight type and
    // name.
    return std::make_unique<Scheme>(name_);
  }

 private:
  std::string_view name_;  // always one of the static names below
};

constexpr std::string_view kFreq = "github-sparse-freq";
constexpr std::string_view kFreqInv = "github-sparse-freq-inv";
constexpr std::string_view kFreqTiny = "github-sparse-freq-tiny";
constexpr std::string_view kCrc32 = "github-sparse-crc32";

}  // namespace

// Builds the same scheme that ngram_algorithm_by_name(kFreq) returns.
std::unique_ptr<NgramAlgorithm> default_ngram_algorithm() {
  return std::make_unique<Scheme<FreqWeight>>(kFreq);
}

// Plain equality against the four names: a name that differs only in letter case, or carries extra
// spaces, gives nullptr.
std::unique_ptr<NgramAlgorithm> ngram_algorithm_by_name(std::string_view name) {
  if (name == kFreq) return std::make_unique<Scheme<FreqWeight>>(kFreq);
  if (name == kFreqInv) return std::make_unique<Scheme<FreqInvWeight>>(kFreqInv);
  if (name == kFreqTiny) return std::make_unique<Scheme<TinyWeight>>(kFreqTiny);
  if (name == kCrc32) return std::make_unique<Scheme<Crc32Weight>>(kCrc32);
  return nullptr;
}

}  // namespace brisq
