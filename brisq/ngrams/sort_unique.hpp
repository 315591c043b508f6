#pragma once

#include <cstdint>
#include <vector>

namespace brisq {

// Sorts `hashes` ascending and drops repeats. Files yield hundreds of thousands of
// hashes, so large lists are radix-sorted through `scratch` (reused between calls).
void sort_unique(std::vector<uint32_t>& hashes, std::vector<uint32_t>& scratch);

}  // namespace brisq
