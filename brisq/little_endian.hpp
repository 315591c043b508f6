/*
 * Builds and splits unsigned integers one byte at a time, lowest byte first, so results do not
 * depend on the host's byte order; each 64-bit form is two 32-bit halves, low half first.
 */
#pragma once

// Little-endian loads and stores for the files brisq writes; no alignment needed.

#include <cstdint>
#include <string>

namespace brisq::le {

inline uint32_t load32(const uint8_t* p) {
  // Each byte is widened to uint32_t before shifting, so p[3] << 24 never shifts into the sign bit
  // of a promoted int.
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline uint64_t load64(const uint8_t* p) {
  return load32(p) | uint64_t{load32(p + 4)} << 32;
}
inline int32_t load_i32(const uint8_t* p) {
  return static_cast<int32_t>(load32(p));
}

inline void store32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline void store64(uint8_t* p, uint64_t v) {
  store32(p, static_cast<uint32_t>(v));
  store32(p + 4, static_cast<uint32_t>(v >> 32));
}

inline void append32(std::string& out, uint32_t v) {
  uint8_t b[4];
  store32(b, v);
  out.append(reinterpret_cast<const char*>(b), 4);
}
inline void append64(std::string& out, uint64_t v) {
  append32(out, static_cast<uint32_t>(v));
  append32(out, static_cast<uint32_t>(v >> 32));
}

}  // namespace brisq::le
