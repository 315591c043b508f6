#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "brisq/ngrams/crc32c_kernels.hpp"

namespace brisq {

// The CRC-32C of substrings of one line.
// - Up to 16 bytes, as nearly all n-grams are: two masked words that end where the substring
//   ends, without a branch on its length. A short line is copied behind 16 bytes of padding so
//   that this also holds at its start.
// - Longer ones up to kDirectMax: directly.
// - Longer still: from the CRCs of the line's prefixes,
//   crc(s[b, e)) = shift(crc(s[0, b)), e - b) ^ crc(s[0, e)). The sparse n-grams of a line can
//   add up to the square of its length; this keeps the cost per n-gram bounded. The prefix CRCs
//   are computed on the first long substring only.
template <class Kernel>
class NgramHasher {
 public:
  // Longest substring hashed directly; beyond it, the prefix path is cheaper.
  static constexpr size_t kDirectMax = 64;

  explicit NgramHasher(std::string_view line) : line_(line), bytes_(line.data()) {
    if (line.size() <= kPaddedMax) {
      std::memset(padded_, 0, kPadding);
      std::memcpy(padded_ + kPadding, line.data(), line.size());
      bytes_ = padded_ + kPadding;
      word_end_min_ = 0;
    }
  }
  NgramHasher(const NgramHasher&) = delete;
  NgramHasher& operator=(const NgramHasher&) = delete;

  uint32_t operator()(size_t begin, size_t end) {
    const size_t length = end - begin;
    // Short ones, nearly all of them, as masked words ending at end: no branch on the length.
    if (length - 1 < 16 && end >= word_end_min_) {
      return crc32c_detail::hash_words_ending<Kernel>(bytes_ + end, length);
    }
    if (length - 1 < 8 && end >= 8) {
      return crc32c_detail::hash_word_ending<Kernel>(bytes_ + end, length);
    }
    if (length <= kDirectMax) return Kernel::hash(line_.data() + begin, length);
    if (prefix_.empty()) fill_prefixes();
    return Kernel::shift(prefix_[begin], length) ^ prefix_[end];
  }

 private:
  void fill_prefixes() {
    prefix_.resize(line_.size() + 1);
    uint32_t reg = ~0u;
    prefix_[0] = 0;
    for (size_t k = 0; k < line_.size(); ++k) {
      reg = Kernel::update_byte(reg, static_cast<unsigned char>(line_[k]));
      prefix_[k + 1] = ~reg;
    }
  }

  static constexpr size_t kPadding = 16;
  static constexpr size_t kPaddedMax = 240;

  std::string_view line_;
  const char* bytes_;         // the line, or its padded copy
  size_t word_end_min_ = 16;  // the 16 bytes before any end from here on are readable
  char padded_[kPadding + kPaddedMax];
  std::vector<uint32_t> prefix_;  // prefix_[k] = crc32c(line[0, k))
};

}  // namespace brisq
