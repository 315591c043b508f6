/*
 * Checks the varint header three ways. Each value must round-trip through length, encode and every
 * decoder at the byte counts where the length changes. decode32, decode64 and read32 must refuse
 * cut or too-long input. Consecutive reads and an explicit limit must keep a decoder within its
 * bytes.
 */
#include "brisq/varint.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace brisq {
namespace {

TEST(Varint, EncodesAndDecodesAtEveryLengthBoundary) {
  struct Case {
    uint64_t value;
    std::vector<uint8_t> bytes;
  };
  // Each case pairs a value with its expected encoding. 200 gives 0xC8, its low seven bits 0x48
  // with the continuation bit set, then 200 >> 7 = 1.
  std::vector<Case> cases = {
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0x80, 0x01}},
      {200, {0xC8, 0x01}},
      {16383, {0xFF, 0x7F}},
      {16384, {0x80, 0x80, 0x01}},
      {0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
      {0x100000000, {0x80, 0x80, 0x80, 0x80, 0x10}},
      {uint64_t{1} << 63, {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}},
      {UINT64_MAX, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(varint::length(c.value), c.bytes.size());
    uint8_t encoded[varint::kMaxBytes64];
    // encode returns the byte after the last one written, so this iterator pair spans exactly the
    // encoding.
    EXPECT_EQ(std::vector(encoded, varint::encode(encoded, c.value)), c.bytes);

    const uint8_t* begin = c.bytes.data();
    const uint8_t* end = begin + c.bytes.size();
    uint64_t wide = 0;
    EXPECT_EQ(varint::decode64(begin, end, wide), end);
    EXPECT_EQ(wide, c.value);
    wide = 0;
    EXPECT_EQ(varint::decode_unchecked(begin, wide), end);
    EXPECT_EQ(wide, c.value);
    uint32_t narrow = 0;
    const uint8_t* narrow_end = varint::decode32(begin, end, narrow);
    // Larger values fail decode32. 0x100000000 ends on a fifth byte 0x10, which gives more than 32
    // bits, and 1 << 63 is still continued after five bytes.
    if (c.value <= 0xFFFFFFFF) {
      EXPECT_EQ(narrow_end, end);
      EXPECT_EQ(narrow, c.value);
    } else {
      EXPECT_EQ(narrow_end, nullptr);
    }
  }
}

TEST(Varint, RejectsCutAndOverlongBytes) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool fits32;
    bool fits64;
  };
  std::vector<uint8_t> nine_continued(9, 0x80);
  // Copies the nine continued bytes and adds a tenth, the byte decode64 reads at shift 63, where
  // only 0 and 1 pass.
  auto with_tenth = [&](uint8_t last) {
    auto bytes = nine_continued;
    bytes.push_back(last);
    return bytes;
  };
  std::vector<Case> cases = {
      {"nothing", {}, false, false},
      {"cut after a continued byte", {0x80}, false, false},
      {"a needless zero group still ends", {0x80, 0x00}, true, true},
      {"fifth byte past a u32", {0xFF, 0xFF, 0xFF, 0xFF, 0x10}, false, true},
      {"six bytes", {0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, false, true},
      {"nine bytes, cut", nine_continued, false, false},
      {"tenth byte 1", with_tenth(0x01), false, true},
      {"tenth byte 2", with_tenth(0x02), false, false},
      {"tenth byte continued", with_tenth(0x81), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint8_t* begin = c.bytes.data();
    const uint8_t* end = begin + c.bytes.size();
    uint32_t narrow;
    uint64_t wide;
    // narrow and wide are never read here; only whether each decoder returned nullptr is compared.
    EXPECT_EQ(varint::decode32(begin, end, narrow) != nullptr, c.fits32);
    EXPECT_EQ(varint::decode64(begin, end, wide) != nullptr, c.fits64);
    size_t pos = 0;
    // read32 moves pos only on success, and each case holds at most one varint, so success must
    // leave pos at the end.
    EXPECT_EQ(varint::read32(c.bytes, pos).has_value(), c.fits32);
    if (c.fits32) {
      EXPECT_EQ(pos, c.bytes.size());
    }
  }
}

TEST(Varint, ReadsOneAfterAnotherWithinTheirBytes) {
  std::vector<uint8_t> bytes(4 * varint::kMaxBytes32);
  uint8_t* end = bytes.data();
  // Twenty bytes fit four u32 varints of the longest form. These four take 1 + 2 + 1 + 5 = 9
  // bytes, and the resize keeps just those.
  for (uint64_t value : {5u, 300u, 0u, 0xFFFFFFFFu}) end = varint::encode(end, value);
  bytes.resize(static_cast<size_t>(end - bytes.data()));
  size_t pos = 0;
  std::vector<uint32_t> read;
  while (pos < bytes.size()) read.push_back(*varint::read32(bytes, pos));
  EXPECT_EQ(read, (std::vector<uint32_t>{5, 300, 0, 0xFFFFFFFF}));
  // The limit stops a decoder even when more bytes follow in memory.
  uint32_t value;
  // Offset 1 holds 300, encoded AC 02. A limit one byte on leaves only the continued AC, so
  // decode32 fails even though the 02 lies in memory.
  EXPECT_EQ(varint::decode32(bytes.data() + 1, bytes.data() + 2, value), nullptr);
}

}  // namespace
}  // namespace brisq
