#pragma once

#include <cstdint>
#include <optional>

#include "brisq/postings/doc_id_list.hpp"
#include "platform/error.hpp"

namespace brisq {

// One n-gram hash and the ascending, distinct ids of the documents that hold it.
struct PostingList {
  uint32_t hash = 0;
  DocIdList doc_ids;
};

// A stream of posting lists in strictly ascending hash order, or error items.
// The spill merger is one; the index writer drains one.
class PostingStream {
 public:
  virtual ~PostingStream() = default;
  // The next item, or nothing at the end.
  virtual std::optional<platform::Result<PostingList>> next() = 0;
};

}  // namespace brisq
