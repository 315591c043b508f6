#pragma once

// Unsigned LEB128, the varint of postings.bin and of the posting map's packed lists:
// seven bits a byte, low group first, the high bit set on every byte but the last.
// 200 is C8 01; 0xFFFFFFFF is FF FF FF FF 0F.
//
// The pointer forms are what hot loops call: the writer leaves room for the longest
// value and cuts to size afterwards, the reader passes where its bytes end.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace brisq::varint {

// The longest varint of a u32 and of a u64.
inline constexpr size_t kMaxBytes32 = 5;
inline constexpr size_t kMaxBytes64 = 10;

// The number of bytes value takes.
constexpr size_t length(uint64_t value) {
  size_t bytes = 1;
  for (; value >= 0x80; value >>= 7) ++bytes;
  return bytes;
}

// Writes value from out on, which has room for length(value) bytes; returns the byte
// after it.
inline uint8_t* encode(uint8_t* out, uint64_t value) {
  for (; value >= 0x80; value >>= 7) *out++ = static_cast<uint8_t>(value | 0x80);
  *out++ = static_cast<uint8_t>(value);
  return out;
}

// Decodes the varint at p into value and returns the byte after it; nullptr when it
// does not end before limit or takes more than a u32 (past five bytes, or a fifth byte
// above 0x0F).
inline const uint8_t* decode32(const uint8_t* p, const uint8_t* limit, uint32_t& value) {
  uint64_t result = 0;
  for (unsigned shift = 0; shift < 7 * kMaxBytes32 && p < limit; shift += 7) {
    uint8_t byte = *p++;
    result |= uint64_t{byte & 0x7Fu} << shift;
    if (byte < 0x80) {
      if (result > 0xFFFFFFFF) return nullptr;
      value = static_cast<uint32_t>(result);
      return p;
    }
  }
  return nullptr;
}

// decode32 for a u64: at most ten bytes, the tenth only 0 or 1 (it holds bit 63 alone).
inline const uint8_t* decode64(const uint8_t* p, const uint8_t* limit, uint64_t& value) {
  uint64_t result = 0;
  for (unsigned shift = 0; shift < 7 * kMaxBytes64 && p < limit; shift += 7) {
    uint8_t byte = *p++;
    if (shift == 63 && byte > 1) return nullptr;
    result |= uint64_t{byte & 0x7Fu} << shift;
    if (byte < 0x80) {
      value = result;
      return p;
    }
  }
  return nullptr;
}

// Decodes a varint that the caller wrote itself and knows to be whole, of at most ten
// bytes: no bound is checked.
inline const uint8_t* decode_unchecked(const uint8_t* p, uint64_t& value) {
  uint64_t result = 0;
  for (unsigned shift = 0;; shift += 7) {
    uint8_t byte = *p++;
    result |= uint64_t{byte & 0x7Fu} << shift;
    if (byte < 0x80) break;
  }
  value = result;
  return p;
}

// decode32 at bytes[pos], moving pos past the varint.
inline std::optional<uint32_t> read32(std::span<const uint8_t> bytes, size_t& pos) {
  const uint8_t* begin = bytes.data();
  uint32_t value;
  const uint8_t* end = decode32(begin + pos, begin + bytes.size(), value);
  if (end == nullptr) return std::nullopt;
  pos = static_cast<size_t>(end - begin);
  return value;
}

}  // namespace brisq::varint
