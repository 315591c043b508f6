/*
 * Checks both CRC-32C kernels in three ways: against fixed check values, against each other, and
 * against their own algebra. Shifting one checksum past a length must join two checksums, and
 * NgramHasher must give the table kernel's substring hashes. Instruction tests skip themselves
 * where the processor lacks SSE4.2 or PCLMULQDQ. Fixed seeds make every random case repeat from
 * run to run.
 */
#include "brisq/ngrams/crc32c.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>

#include "brisq/ngrams/crc32c_kernels.hpp"
#include "brisq/ngrams/ngram_hasher.hpp"

namespace brisq {
namespace {

using crc32c_detail::Sse42Kernel;
using crc32c_detail::TableKernel;

// Byte i is first + i * step cut to a char, so bytes_from(31, -1, 32) counts down from 31 to 0.
std::string bytes_from(int first, int step, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s.push_back(static_cast<char>(first + i * step));
  return s;
}

std::string random_bytes(std::mt19937_64& rng, size_t n) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Published CRC-32C check values (the iSCSI test patterns among them).
struct KnownValue {
  std::string data;
  uint32_t crc;
};
// The empty entry must give 0: hash inverts ~0, and no byte changes it in between.
const KnownValue kKnownValues[] = {
    {"", 0},
    {"123456789", 0xE3069283},
    {std::string(32, '\0'), 0x8A9136AA},
    {std::string(32, '\xFF'), 0x62A8AB43},
    {bytes_from(0, 1, 32), 0x46DD794E},
    {bytes_from(31, -1, 32), 0x113FDB5C},
};

template <class Kernel>
void expect_known_values() {
  for (const auto& [data, crc] : kKnownValues) {
    EXPECT_EQ(Kernel::hash(data.data(), data.size()), crc) << data.size() << " bytes";
  }
}

TEST(Crc32c, TablePathGivesTheStandardValues) {
  expect_known_values<TableKernel>();
}

TEST(Crc32c, InstructionPathGivesTheStandardValues) {
  if (!crc32c_hardware()) GTEST_SKIP() << "no SSE4.2 and PCLMULQDQ here";
  expect_known_values<Sse42Kernel>();
}

TEST(Crc32c, BothPathsAgreeOnEveryLengthAndAlignment) {
  if (!crc32c_hardware()) GTEST_SKIP() << "no SSE4.2 and PCLMULQDQ here";
  std::mt19937_64 rng(7);
  const std::string buffer = random_bytes(rng, 512);
  // Offsets 0 to 7 start the data at every position within an 8-byte word. Lengths up to 300 reach
  // every mix of 8-byte, 4-byte and single-byte steps in Sse42Kernel::update.
  for (size_t offset = 0; offset < 8; ++offset) {
    for (size_t n = 0; offset + n <= 300; ++n) {
      // A random starting register, not ~0, tests update as the continuation of some earlier
      // checksum.
      const uint32_t start = static_cast<uint32_t>(rng());
      ASSERT_EQ(TableKernel::update(start, buffer.data() + offset, n),
                Sse42Kernel::update(start, buffer.data() + offset, n))
          << offset << "+" << n;
    }
  }
  // multiply33 is the primitive under shift, so the shift-and-XOR loop must match the carry-less
  // instruction bit for bit.
  for (int i = 0; i < 1000; ++i) {
    const auto a = static_cast<uint32_t>(rng()), b = static_cast<uint32_t>(rng());
    ASSERT_EQ(TableKernel::multiply33(a, b), Sse42Kernel::multiply33(a, b));
  }
}

// crc(a + b) from crc(a), crc(b) and |b|, across the digit boundaries of the shift tables.
template <class Kernel>
void expect_shift_joins_checksums() {
  std::mt19937_64 rng(11);
  const std::string a = random_bytes(rng, 37);
  const std::string whole_b = random_bytes(rng, (1 << 20) + 3);
  // 0 must leave crc_a as it is, 255 to 257 cross the first base-256 digit and 65535 to 65537 the
  // second; (1 << 20) + 3 has a zero digit between two non-zero ones, and shift_by skips that
  // digit.
  for (size_t n : {0, 1, 4, 5, 8, 33, 255, 256, 257, 4097, 65535, 65536, 65537, (1 << 20) + 3}) {
    const std::string joined = a + whole_b.substr(0, n);
    const uint32_t crc_a = Kernel::hash(a.data(), a.size());
    const uint32_t crc_b = Kernel::hash(whole_b.data(), n);
    EXPECT_EQ(Kernel::shift(crc_a, n) ^ crc_b, Kernel::hash(joined.data(), joined.size())) << n;
  }
}

TEST(Crc32c, TableShiftJoinsChecksums) {
  expect_shift_joins_checksums<TableKernel>();
}

TEST(Crc32c, InstructionShiftJoinsChecksums) {
  if (!crc32c_hardware()) GTEST_SKIP() << "no SSE4.2 and PCLMULQDQ here";
  expect_shift_joins_checksums<Sse42Kernel>();
}

// Substring CRCs, short ones hashed directly and long ones from prefix CRCs, on both paths.
template <class Kernel>
void expect_substring_crcs() {
  std::mt19937_64 rng(5);
  // 3000 bytes is more than the 240 a hasher copies behind padding. Ends below 16 must therefore
  // take the one-word or direct paths, and long substrings the prefix path.
  const std::string line = random_bytes(rng, 3000);
  NgramHasher<Kernel> hasher(line);
  // Short ones everywhere near both ends, where the 8-byte word would reach outside the line.
  for (size_t begin = 0; begin < line.size(); begin = begin == 40 ? line.size() - 40 : begin + 1) {
    // end == begin gives length 0; length - 1 then wraps, so both word paths are skipped and the
    // direct hash of nothing returns 0.
    for (size_t end = begin; end <= std::min(begin + 20, line.size()); ++end) {
      ASSERT_EQ(hasher(begin, end), TableKernel::hash(line.data() + begin, end - begin))
          << begin << ".." << end;
    }
  }
  for (int i = 0; i < 2000; ++i) {
    // Random pairs are mostly longer than 64 bytes, so the first one fills the prefix CRCs and
    // later ones reuse them.
    size_t begin = rng() % line.size(), end = rng() % (line.size() + 1);
    if (begin > end) std::swap(begin, end);
    const std::string_view sub = std::string_view(line).substr(begin, end - begin);
    ASSERT_EQ(hasher(begin, end), TableKernel::hash(sub.data(), sub.size()))
        << begin << ".." << end;
  }
}

TEST(Crc32c, TableSubstringsFromPrefixes) {
  expect_substring_crcs<TableKernel>();
}

TEST(Crc32c, InstructionSubstringsFromPrefixes) {
  if (!crc32c_hardware()) GTEST_SKIP() << "no SSE4.2 and PCLMULQDQ here";
  expect_substring_crcs<Sse42Kernel>();
}

TEST(Crc32c, PublicFunctionsExtendAndCombine) {
  const std::string a = "The quick brown fox ", b = "jumps over the lazy dog";
  EXPECT_EQ(crc32c("123456789"), 0xE3069283u);
  EXPECT_EQ(crc32c_extend(crc32c(a), b), crc32c(a + b));
  EXPECT_EQ(crc32c_combine(crc32c(a), crc32c(b), b.size()), crc32c(a + b));
  // A zero-length b with checksum 0 must leave crc32c(a) unchanged.
  EXPECT_EQ(crc32c_combine(crc32c(a), 0, 0), crc32c(a));
}

}  // namespace
}  // namespace brisq
