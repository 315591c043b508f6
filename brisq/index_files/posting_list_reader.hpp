#pragma once

// Reading one posting record of postings.bin (layout in streaming_format.hpp):
//   u8 compression (0) | varint payload length | payload of varint id deltas
//
// The head is read with one positioned read of kPostingHeadRead bytes, enough for the
// compression byte and the longest length field. The length is a varint of up to ten
// bytes (a u64: the tenth byte may only be 0 or 1), decoded within the bytes read.
// Only then, once the payload is known to end inside the file, is a buffer of exactly
// its size allocated and filled (from the head read as far as it reaches, the rest read
// from the file); the ids are decoded as the iterator advances.
//
// Example: at offset 0 of a file holding 00 04 03 02 C3 01, the head read gets those six
// bytes, the length is 4 and the payload 03 02 C3 01 yields 3, 5, 200.

#include <cstdint>
#include <memory>
#include <vector>

#include "brisq/index_files/posting_iter.hpp"
#include "platform/error.hpp"

namespace brisq {

inline constexpr size_t kPostingHeadRead = 32;

// The decoder of one stored list: deltas of at most five bytes (a u32) added to the
// previous id, modulo 2^32. A delta cut off by the end of the payload, or longer than
// 32 bits, ends the list without an error; the iterator then stays ended.
class StoredPostingIter final : public PostingIter {
 public:
  explicit StoredPostingIter(std::vector<uint8_t> payload) : payload_{std::move(payload)} {}

  std::optional<uint32_t> next() override;
  // Every id takes at least a byte, so the unread bytes bound the ids left.
  uint64_t remaining_bound() const override { return payload_.size() - pos_; }
  SizeHint size_hint() const override { return {}; }

 private:
  std::vector<uint8_t> payload_;
  size_t pos_ = 0;
  uint32_t previous_ = 0;
};

// The posting list whose record starts at offset of the open postings.bin.
platform::Result<std::unique_ptr<PostingIter>> read_posting_list(int postings_fd, uint64_t offset);

}  // namespace brisq
