#pragma once

// Reads a postings.bin record back whole: the oracle for tests of the writer.

#include <cstdint>
#include <span>
#include <vector>

#include "brisq/varint.hpp"
#include "platform/error.hpp"

namespace brisq::testing {

// Decodes the record at the front of bytes: its ids, and through size its length.
inline platform::Result<std::vector<uint32_t>> decode_posting_record(std::span<const uint8_t> bytes,
                                                                     uint64_t* size = nullptr) {
  if (bytes.empty()) return platform::fail("posting record is missing");
  if (bytes[0] != 0) return platform::fail("unknown posting compression type");
  size_t pos = 1;
  auto length = varint::read32(bytes, pos);
  if (!length || *length > bytes.size() - pos) return platform::fail("posting record is truncated");
  auto payload = bytes.subspan(pos, *length);
  std::vector<uint32_t> ids;
  uint32_t previous = 0;
  size_t at = 0;
  while (at < payload.size()) {
    auto delta = varint::read32(payload, at);
    if (!delta) return platform::fail("posting record holds a broken id");
    previous += *delta;
    ids.push_back(previous);
  }
  if (size != nullptr) *size = pos + *length;
  return ids;
}

}  // namespace brisq::testing
