#pragma once

#include <cstdint>
#include <optional>

#include "brisq/postings/doc_id_list.hpp"
#include "platform/error.hpp"

namespace brisq {

// A stream of posting lists in strictly ascending hash order, each list's ids ascending
// and distinct, or error items.
// The spill merger is one; the index writer drains one.
class PostingStream {
 public:
  virtual ~PostingStream() = default;
  // The next item, or nothing at the end.
  virtual std::optional<platform::Result<PostingList>> next() = 0;
};

}  // namespace brisq
