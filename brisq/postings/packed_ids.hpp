#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "brisq/varint.hpp"

// A long posting-map list packed in one malloc'd buffer: an 8-byte head (the bytes used
// after it, and the last id) followed by each id as the varint (varint.hpp) of the zigzag
// of its difference from the id before it, the first from 0.
// Ids arrive nearly in ascending order, so most take one or two bytes instead of four.
// The buffer's size follows from the bytes used and always leaves room for one more id
// of at most five bytes.
namespace brisq::packed_ids {

struct Head {
  uint32_t used;
  uint32_t last;
};
constexpr size_t kHeadBytes = sizeof(Head);
// A difference of two u32 ids, zigzagged, has at most 33 bits.
constexpr size_t kMaxIdBytes = 5;

constexpr size_t buffer_bytes(uint32_t used) {
  return std::bit_ceil(kHeadBytes + used + kMaxIdBytes);
}

// Makes buffer (at least buffer_bytes(0)) an empty list.
inline void clear(std::byte* buffer) {
  std::memset(buffer, 0, kHeadBytes);
}

// The size of the buffer the list needs.
inline size_t bytes_needed(const std::byte* buffer) {
  Head head;
  std::memcpy(&head, buffer, kHeadBytes);
  return buffer_bytes(head.used);
}

// Appends id; the buffer always has room for it. Afterwards the list may need a
// larger buffer (bytes_needed), to which it moves before the next append.
inline void append(std::byte* buffer, uint32_t id) {
  Head head;
  std::memcpy(&head, buffer, kHeadBytes);
  auto delta = static_cast<int64_t>(id) - static_cast<int64_t>(head.last);
  uint64_t zigzag = (static_cast<uint64_t>(delta) << 1) ^ static_cast<uint64_t>(delta >> 63);
  auto* out = reinterpret_cast<uint8_t*>(buffer + kHeadBytes + head.used);
  head.used += static_cast<uint32_t>(varint::encode(out, zigzag) - out);
  head.last = id;
  std::memcpy(buffer, &head, kHeadBytes);
}

// Writes the count ids of a buffer to out, in the order they were appended.
inline void unpack(const std::byte* buffer, uint32_t count, uint32_t* out) {
  const auto* at = reinterpret_cast<const uint8_t*>(buffer + kHeadBytes);
  uint32_t last = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t zigzag;
    at = varint::decode_unchecked(at, zigzag);
    auto delta = static_cast<int64_t>(zigzag >> 1) ^ -static_cast<int64_t>(zigzag & 1);
    last = static_cast<uint32_t>(static_cast<int64_t>(last) + delta);
    out[i] = last;
  }
}

}  // namespace brisq::packed_ids
