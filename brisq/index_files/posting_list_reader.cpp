#include "brisq/index_files/posting_list_reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <span>

#include "brisq/varint.hpp"
#include "platform/files.hpp"
#include "platform/positioned_read.hpp"

namespace brisq {
namespace {

// The payload length: a varint of up to ten bytes, within the bytes read.
platform::Result<uint64_t> read_length(std::span<const uint8_t> bytes, size_t& pos) {
  uint64_t value;
  const uint8_t* end = varint::decode64(bytes.data() + pos, bytes.data() + bytes.size(), value);
  // With ten bytes at hand a varint cannot run out, only overflow.
  if (end == nullptr)
    return platform::fail(bytes.size() - pos >= varint::kMaxBytes64 ? "NumericOverflow"
                                                                    : "BufferUnderflow");
  pos = static_cast<size_t>(end - bytes.data());
  return value;
}

}  // namespace

std::optional<uint32_t> StoredPostingIter::next() {
  if (pos_ >= payload_.size()) return std::nullopt;
  auto delta = varint::read32(payload_, pos_);
  if (!delta) {
    pos_ = payload_.size();
    return std::nullopt;
  }
  previous_ += *delta;
  return previous_;
}

platform::Result<std::unique_ptr<PostingIter>> read_posting_list(int postings_fd, uint64_t offset) {
  uint64_t file_size =
      TRY(with_context(platform::file_size(postings_fd), "failed to stat postings file"));
  // Checked before reading: an offset from a damaged table can be anything.
  auto out_of_range = [&] {
    return platform::fail(fmt::format("posting list offset {} is out of range", offset));
  };
  if (offset >= file_size) return out_of_range();
  std::array<uint8_t, kPostingHeadRead> head;
  size_t got = TRY(platform::read_at(postings_fd, head, offset));
  if (got == 0) return out_of_range();
  if (head[0] != 0) return platform::fail(fmt::format("Unknown compression type: {}", head[0]));
  size_t head_length = 1;
  uint64_t length = TRY(read_length(std::span(head).first(got), head_length));

  uint64_t start = offset + head_length;
  uint64_t end = length > std::numeric_limits<uint64_t>::max() - start
                     ? std::numeric_limits<uint64_t>::max()
                     : start + length;
  if (end > file_size)
    return platform::fail(fmt::format(
        "posting list at offset {} claims {} bytes past the end of the postings file ({} bytes)",
        offset, length, file_size));
  std::vector<uint8_t> payload(length);
  // Most lists are short: what the head read already holds is not read again.
  size_t held = std::min<uint64_t>(length, got - head_length);
  std::copy_n(head.begin() + head_length, held, payload.begin());
  TRY(with_context(
      platform::read_exact_at(postings_fd, std::span(payload).subspan(held), start + held),
      "Failed to read posting list"));
  return std::make_unique<StoredPostingIter>(std::move(payload));
}

}  // namespace brisq
