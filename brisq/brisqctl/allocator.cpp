#include "brisq/brisqctl/allocator.hpp"

#ifdef BRISQCTL_MIMALLOC
#include <mimalloc.h>
#endif

namespace brisqctl {

void tune_allocator([[maybe_unused]] uint64_t memory_limit_bytes) {
#ifdef BRISQCTL_MIMALLOC
  // mimalloc hands emptied pages back to the system 25 ms after they empty. A build
  // frees and refills posting lists and blob buffers faster than that, so each page
  // came back as a fresh fault after a shootdown of every core's cached translations
  // (a fifth of a build's CPU). Kept for a quarter second they are reused instead;
  // that costs some tens of megabytes at the peak, which a small limit cannot spare.
  constexpr uint64_t kRoomyLimit = uint64_t{256} << 20;
  if (memory_limit_bytes >= kRoomyLimit) mi_option_set_default(mi_option_decommit_delay, 250);
#endif
}

}  // namespace brisqctl
