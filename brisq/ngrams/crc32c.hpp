#pragma once

#include <cstdint>
#include <string_view>

namespace brisq {

// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78, initial value and final XOR 0xFFFFFFFF):
// the hash of every n-gram. The processor's crc32 instruction where it has one, a table otherwise.
uint32_t crc32c(std::string_view data);

// Continues a checksum: crc32c_extend(crc32c(a), b) == crc32c(a + b).
uint32_t crc32c_extend(uint32_t crc, std::string_view data);

// The checksum of a + b from those of a and b and the length of b, without reading the bytes.
uint32_t crc32c_combine(uint32_t crc_a, uint32_t crc_b, uint64_t length_b);

// True when this processor has both SSE4.2 (crc32) and PCLMULQDQ, the instruction path.
bool crc32c_hardware();

}  // namespace brisq
