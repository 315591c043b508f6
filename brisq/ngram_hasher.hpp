#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "brisq/crc32c_kernels.hpp"

namespace brisq {

// The CRC-32C of substrings of one line. Short ones are hashed directly. A long one comes from
// the CRCs of the line's prefixes: crc(s[b, e)) = shift(crc(s[0, b)), e - b) ^ crc(s[0, e)).
// The sparse n-grams of a line can add up to the square of its length, so this keeps the cost
// per n-gram bounded. The prefix CRCs are computed on the first long substring only.
template <class Kernel>
class NgramHasher {
 public:
  // Longest substring hashed directly; beyond it, the prefix path is cheaper.
  static constexpr size_t kDirectMax = 64;

  explicit NgramHasher(std::string_view line) : line_(line) {}

  uint32_t operator()(size_t begin, size_t end) {
    const size_t length = end - begin;
    if (length >= 1 && length <= 8 && end >= 8) {
      return crc32c_detail::hash_word_ending<Kernel>(line_.data() + end, length);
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

  std::string_view line_;
  std::vector<uint32_t> prefix_;  // prefix_[k] = crc32c(line[0, k))
};

}  // namespace brisq
