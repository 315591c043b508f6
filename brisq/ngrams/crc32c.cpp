/*
 * Public checksums over the two kernels: each call picks one through a processor test that runs
 * only once, and converts between finished checksums and the kernels' raw registers.
 */
#include "brisq/ngrams/crc32c.hpp"

#include "brisq/ngrams/crc32c_kernels.hpp"

namespace brisq {

using crc32c_detail::Sse42Kernel;
using crc32c_detail::TableKernel;

bool crc32c_hardware() {
  // The static lambda runs once, under C++'s thread-safe static initialisation, so later calls
  // only read the stored flag.
  static const bool available = [] {
    __builtin_cpu_init();  // we may be called before the CPU model's own constructor ran
    return __builtin_cpu_supports("sse4.2") && __builtin_cpu_supports("pclmul");
  }();
  return available;
}

uint32_t crc32c_extend(uint32_t crc, std::string_view data) {
  // Kernels work on the raw register, so inverting on entry and exit lets a finished checksum
  // continue, and lets crc 0 start from the standard register ~0.
  if (crc32c_hardware()) return ~Sse42Kernel::update(~crc, data.data(), data.size());
  return ~TableKernel::update(~crc, data.data(), data.size());
}

uint32_t crc32c(std::string_view data) {
  return crc32c_extend(0, data);
}

uint32_t crc32c_combine(uint32_t crc_a, uint32_t crc_b, uint64_t length_b) {
  // A length_b of 0 shifts by nothing, so crc32c_combine(crc_a, 0, 0) returns crc_a.
  if (crc32c_hardware()) return Sse42Kernel::shift(crc_a, length_b) ^ crc_b;
  return TableKernel::shift(crc_a, length_b) ^ crc_b;
}

}  // namespace brisq
