#pragma once

#include <cstdint>
#include <optional>

namespace brisq {

// What an iterator knows of how many items are left.
struct SizeHint {
  uint64_t lower = 0;
  std::optional<uint64_t> upper;  // none: no bound known

  bool operator==(const SizeHint&) const = default;
};

// An owned forward iterator over the document ids of one posting list, in stored order
// (ascending for every list the writer produces).
class PostingIter {
 public:
  virtual ~PostingIter() = default;

  // The next id, or nothing at the end.
  virtual std::optional<uint32_t> next() = 0;
  // An upper bound on the ids still to come.
  virtual uint64_t remaining_bound() const = 0;
  virtual SizeHint size_hint() const = 0;

  bool is_empty() const { return remaining_bound() == 0; }
  // Skips up to n ids; answers how many of them were left unskipped (0 when all were).
  uint64_t skip(uint64_t n) {
    for (; n > 0; --n)
      if (!next()) return n;
    return 0;
  }
  // The id after skipping n.
  std::optional<uint32_t> nth(uint64_t n) {
    if (skip(n) != 0) return std::nullopt;
    return next();
  }

 protected:
  PostingIter() = default;
  PostingIter(const PostingIter&) = default;
  PostingIter& operator=(const PostingIter&) = default;
};

// The list of a hash the index does not hold.
class EmptyPostingIter final : public PostingIter {
 public:
  std::optional<uint32_t> next() override { return std::nullopt; }
  uint64_t remaining_bound() const override { return 0; }
  SizeHint size_hint() const override { return {}; }
};

}  // namespace brisq
