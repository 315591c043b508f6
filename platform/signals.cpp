/*
 * Makes SIGPIPE ignored, and raises the open-descriptor soft limit to the hard limit, touching it
 * only when the two differ.
 */
#include "platform/signals.hpp"

#include <signal.h>
#include <sys/resource.h>

namespace platform {

void ignore_sigpipe() { ::signal(SIGPIPE, SIG_IGN); }

Result<uint64_t> raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return fail_last_os();
  // When the limits are already equal, the current value is returned without calling setrlimit.
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return fail_last_os();
  }
  return static_cast<uint64_t>(limit.rlim_cur);
}

}  // namespace platform
