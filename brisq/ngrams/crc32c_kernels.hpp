#pragma once

// The two ways of computing CRC-32C, as types, so that hot loops can be compiled once for each
// and the choice made once per call. Both work on the raw register: no initial or final
// inversion, so crc32c(x) == ~K::update(~0u, x).
//
// Besides update, each kernel shifts a register past n zero bytes (multiplies it by x^(8n)
// modulo the polynomial) in time that grows with the number of base-256 digits of n, not with n.
// That is what lets the CRC of any substring come from two prefix CRCs.

#include <nmmintrin.h>
#include <wmmintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace brisq::crc32c_detail {

inline constexpr uint32_t kPoly = 0x82F63B78;  // reflected Castagnoli polynomial

// Slicing-by-8 tables: kSlices[0] is the classic byte table.
using SliceTables = std::array<std::array<uint32_t, 256>, 8>;
constexpr SliceTables make_slice_tables() {
  SliceTables t{};
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t c = b;
    for (int k = 0; k < 8; ++k) c = c & 1 ? (c >> 1) ^ kPoly : c >> 1;
    t[0][b] = c;
  }
  for (uint32_t b = 0; b < 256; ++b) {
    for (size_t s = 1; s < 8; ++s) t[s][b] = (t[s - 1][b] >> 8) ^ t[0][t[s - 1][b] & 0xFF];
  }
  return t;
}
inline constexpr SliceTables kSlices = make_slice_tables();

// a * b modulo the polynomial, in reflected form (0x80000000 is 1, 0x40000000 is x).
constexpr uint32_t multiply_mod(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (uint32_t m = 1u << 31; m != 0; m >>= 1) {
    if (a & m) product ^= b;
    b = b & 1 ? (b >> 1) ^ kPoly : b >> 1;
  }
  return product;
}

inline constexpr uint32_t kOne = 1u << 31;
// x * x^-1 == 1: x^-1 is the polynomial without its x^32 term, divided by x.
inline constexpr uint32_t kXInverse = (kPoly << 1) | 1;

constexpr uint32_t power_mod(uint32_t base, uint64_t n) {
  uint32_t result = kOne;
  for (; n != 0; n >>= 1, base = multiply_mod(base, base)) {
    if (n & 1) result = multiply_mod(result, base);
  }
  return result;
}

// Both kernels multiply with the same primitive: a carry-less 32x32 product reduced by the crc32
// instruction over its 8 bytes, which yields a * b * x^33. The shift tables carry x^-33 to cancel
// it: kShift[k][d] = x^(8 * d * 256^k - 33), so multiplying by it shifts past d * 256^k bytes.
using ShiftTables = std::array<std::array<uint32_t, 256>, 8>;
constexpr ShiftTables make_shift_tables() {
  const uint32_t x_minus_33 = power_mod(kXInverse, 33);
  uint32_t step = 1u << 23;  // x^8: one byte
  ShiftTables t{};
  for (size_t k = 0; k < 8; ++k) {
    uint32_t power = kOne;
    for (size_t d = 0; d < 256; ++d) {
      t[k][d] = multiply_mod(power, x_minus_33);
      power = multiply_mod(power, step);
    }
    step = power;  // x^(8 * 256^(k+1))
  }
  return t;
}
inline constexpr ShiftTables kShift = make_shift_tables();

// kLeadIn[k] turns into the initial register ~0 after k zero bytes. A short string is then
// hashed as whole 8-byte words: k zero bytes, then its own bytes.
constexpr std::array<uint32_t, 17> make_lead_in() {
  std::array<uint32_t, 17> t{};
  for (size_t k = 0; k < t.size(); ++k) t[k] = multiply_mod(~0u, power_mod(kXInverse, 8 * k));
  return t;
}
inline constexpr std::array<uint32_t, 17> kLeadIn = make_lead_in();

// kKeepHigh[n] keeps the last n bytes of a little-endian word and zeroes the others.
constexpr std::array<uint64_t, 9> make_keep_high() {
  std::array<uint64_t, 9> t{};
  for (size_t n = 1; n < t.size(); ++n) t[n] = ~uint64_t{0} << (8 * (8 - n));
  return t;
}
inline constexpr std::array<uint64_t, 9> kKeepHigh = make_keep_high();

// reg * x^(8n): one multiplication per non-zero base-256 digit of n.
template <class Kernel>
inline uint32_t shift_by(uint32_t reg, uint64_t n) {
  for (size_t k = 0; n != 0; ++k, n >>= 8) {
    if (n & 0xFF) reg = Kernel::multiply33(reg, kShift[k][n & 0xFF]);
  }
  return reg;
}

// The CRC-32C of the n (1 to 8) bytes that end at end, read as one word with the bytes before
// them masked off; the caller guarantees that the 8 bytes before end are readable.
template <class Kernel>
inline uint32_t hash_word_ending(const char* end, size_t n) {
  uint64_t word;
  std::memcpy(&word, end - 8, 8);
  return ~Kernel::update_word(kLeadIn[8 - n], word & kKeepHigh[n]);
}

// The same for 1 to 16 bytes as two words, without a branch on n; 16 bytes before end readable.
template <class Kernel>
inline uint32_t hash_words_ending(const char* end, size_t n) {
  uint64_t low, high;
  std::memcpy(&low, end - 16, 8);
  std::memcpy(&high, end - 8, 8);
  low &= kKeepHigh[n > 8 ? n - 8 : 0];
  high &= kKeepHigh[n < 8 ? n : 8];
  return ~Kernel::update_word(Kernel::update_word(kLeadIn[16 - n], low), high);
}

struct TableKernel {
  static uint32_t update(uint32_t reg, const char* data, size_t n) {
    auto p = reinterpret_cast<const unsigned char*>(data);
    while (n >= 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      reg = update_word(reg, word);
      p += 8;
      n -= 8;
    }
    while (n--) reg = (reg >> 8) ^ kSlices[0][(reg ^ *p++) & 0xFF];
    return reg;
  }
  static uint32_t update_byte(uint32_t reg, unsigned char byte) {
    return (reg >> 8) ^ kSlices[0][(reg ^ byte) & 0xFF];
  }
  static uint32_t update_word(uint32_t reg, uint64_t word) {
    word ^= reg;
    return kSlices[7][word & 0xFF] ^ kSlices[6][(word >> 8) & 0xFF] ^
           kSlices[5][(word >> 16) & 0xFF] ^ kSlices[4][(word >> 24) & 0xFF] ^
           kSlices[3][(word >> 32) & 0xFF] ^ kSlices[2][(word >> 40) & 0xFF] ^
           kSlices[1][(word >> 48) & 0xFF] ^ kSlices[0][word >> 56];
  }
  // a * b * x^33, as the instruction kernel computes it.
  static uint32_t multiply33(uint32_t a, uint32_t b) {
    uint64_t product = 0;
    for (int i = 0; i < 32; ++i) {
      if ((a >> i) & 1) product ^= uint64_t{b} << i;
    }
    unsigned char bytes[8];
    std::memcpy(bytes, &product, 8);
    return update(0, reinterpret_cast<const char*>(bytes), 8);
  }
  static uint32_t shift(uint32_t reg, uint64_t n) { return shift_by<TableKernel>(reg, n); }
  static uint32_t hash(const char* data, size_t n) { return ~update(~0u, data, n); }
};

struct Sse42Kernel {
  [[gnu::target("sse4.2")]] static uint32_t update(uint32_t reg, const char* data, size_t n) {
    uint64_t r = reg;
    while (n >= 8) {
      uint64_t word;
      std::memcpy(&word, data, 8);
      r = _mm_crc32_u64(r, word);
      data += 8;
      n -= 8;
    }
    reg = static_cast<uint32_t>(r);
    if (n >= 4) {
      uint32_t word;
      std::memcpy(&word, data, 4);
      reg = _mm_crc32_u32(reg, word);
      data += 4;
      n -= 4;
    }
    while (n--) reg = _mm_crc32_u8(reg, static_cast<unsigned char>(*data++));
    return reg;
  }
  [[gnu::target("sse4.2")]] static uint32_t update_byte(uint32_t reg, unsigned char byte) {
    return _mm_crc32_u8(reg, byte);
  }
  [[gnu::target("sse4.2")]] static uint32_t update_word(uint32_t reg, uint64_t word) {
    return static_cast<uint32_t>(_mm_crc32_u64(reg, word));
  }
  [[gnu::target("sse4.2,pclmul")]] static uint32_t multiply33(uint32_t a, uint32_t b) {
    __m128i product = _mm_clmulepi64_si128(_mm_cvtsi32_si128(static_cast<int>(a)),
                                           _mm_cvtsi32_si128(static_cast<int>(b)), 0);
    return static_cast<uint32_t>(
        _mm_crc32_u64(0, static_cast<uint64_t>(_mm_cvtsi128_si64(product))));
  }
  [[gnu::target("sse4.2,pclmul")]] static uint32_t shift(uint32_t reg, uint64_t n) {
    return shift_by<Sse42Kernel>(reg, n);
  }
  [[gnu::target("sse4.2")]] static uint32_t hash(const char* data, size_t n) {
    return ~update(~0u, data, n);
  }
};

}  // namespace brisq::crc32c_detail
