#include "brisq/ngrams/ngrams.hpp"

#include <algorithm>
#include <utility>

#include "brisq/ngrams/crc32c.hpp"
#include "brisq/ngrams/crc32c_kernels.hpp"
#include "brisq/ngrams/ngram_hasher.hpp"
#include "brisq/ngrams/ngram_passes.hpp"
#include "brisq/ngrams/ngram_weights.hpp"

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
  if (crc32c_hardware()) {
    run_with_sse42(f);
  } else {
    f(TableKernel{});
  }
}

// Ascending and free of repeats. A long line's list is radix sorted, a byte at a time from the
// lowest, so its cost per hash stays flat however long the line; the list's own second half is
// the scratch space.
void sort_distinct(std::vector<uint32_t>& v) {
  const size_t n = v.size();
  if (n < 256) {
    std::sort(v.begin(), v.end());
  } else {
    size_t count[4][256] = {};
    for (size_t k = 0; k < n; ++k) {
      for (int byte = 0; byte < 4; ++byte) ++count[byte][(v[k] >> (8 * byte)) & 0xFF];
    }
    v.resize(2 * n);
    uint32_t* from = v.data();
    uint32_t* to = v.data() + n;
    for (int byte = 0; byte < 4; ++byte) {
      size_t at = 0;
      for (size_t& c : count[byte]) at += std::exchange(c, at);
      for (size_t k = 0; k < n; ++k) to[count[byte][(from[k] >> (8 * byte)) & 0xFF]++] = from[k];
      std::swap(from, to);
    }
    v.resize(n);  // four passes: the sorted list is back in the first half
  }
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

template <template <class> class Weight>
class Scheme final : public NgramAlgorithm {
 public:
  explicit Scheme(std::string_view name) : name_(name) {}

  std::string_view name() const override { return name_; }

  void sparse_ngram_hashes(std::string_view data, std::vector<uint32_t>& out) const override {
    if (data.size() < 3) return;
    with_crc_kernel([&]<class K>(K) {
      NgramHasher<K> hash(data);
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
    sort_distinct(hashes);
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

std::unique_ptr<NgramAlgorithm> default_ngram_algorithm() {
  return std::make_unique<Scheme<FreqWeight>>(kFreq);
}

std::unique_ptr<NgramAlgorithm> ngram_algorithm_by_name(std::string_view name) {
  if (name == kFreq) return std::make_unique<Scheme<FreqWeight>>(kFreq);
  if (name == kFreqInv) return std::make_unique<Scheme<FreqInvWeight>>(kFreqInv);
  if (name == kFreqTiny) return std::make_unique<Scheme<TinyWeight>>(kFreqTiny);
  if (name == kCrc32) return std::make_unique<Scheme<Crc32Weight>>(kCrc32);
  return nullptr;
}

}  // namespace brisq
