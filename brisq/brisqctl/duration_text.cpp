/*
 * Formats an elapsed time in the largest unit it reaches, with decimal joining the whole part and
 * a trimmed fraction.
 */
#include "brisq/brisqctl/duration_text.hpp"

#include <fmt/format.h>

#include <cstdint>

namespace brisqctl {
namespace {

// whole, then "." and the fraction in `digits` digits without trailing zeros.
std::string decimal(uint64_t whole, uint64_t fraction, int digits, const char* unit) {
  std::string text = std::to_string(whole);
  if (fraction != 0) {
    // Zero-padding to the unit's digit count keeps leading zeros: 15040ns has fraction 40, shown
    // as "040" and trimmed to "04", giving "15.04µs". Trimming stops at a nonzero digit because
    // fraction is nonzero.
    std::string tail = fmt::format("{:0{}}", fraction, digits);
    while (tail.back() == '0') tail.pop_back();
    text += "." + tail;
  }
  return text + unit;
}

}  // namespace

std::string duration_text(std::chrono::nanoseconds elapsed) {
  // Negative counts clamp to 0, which yields "0ns".
  uint64_t ns = elapsed.count() > 0 ? static_cast<uint64_t>(elapsed.count()) : 0;
  if (ns >= 1'000'000'000) return decimal(ns / 1'000'000'000, ns % 1'000'000'000, 9, "s");
  if (ns >= 1'000'000) return decimal(ns / 1'000'000, ns % 1'000'000, 6, "ms");
  if (ns >= 1'000) return decimal(ns / 1'000, ns % 1'000, 3, "\u00B5s");
  return std::to_string(ns) + "ns";
}

}  // namespace brisqctl
