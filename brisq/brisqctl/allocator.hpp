#pragma once

#include <cstdint>

namespace brisqctl {

// Sets the allocator's options for a build under this memory limit (nothing without
// mimalloc). MIMALLOC_* variables in the environment still win.
void tune_allocator(uint64_t memory_limit_bytes);

}  // namespace brisqctl
