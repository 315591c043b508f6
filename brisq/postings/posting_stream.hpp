#pragma once

#include <cstddef>
#include <memory>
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

  // A stream may also come as consecutive parts that several threads can drain at
  // once, each part on one thread; the parts in order hold the items that next()
  // gives. 0: the stream does not split.
  virtual size_t part_count() const { return 0; }
  // How many parts may be drained at once, each holding its lists and buffers while
  // it runs; 0: as many as there are threads.
  virtual unsigned parts_at_once() const { return 0; }
  // Part `index`, taken at most once; a stream is drained either by parts or by next().
  virtual std::unique_ptr<PostingStream> part(size_t /*index*/) {
    platform::fatal("this posting stream does not split into parts");
  }
};

}  // namespace brisq
