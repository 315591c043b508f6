/*
 * Builds a session identifier from a process id and the wall-clock time in whole milliseconds.
 */
#include "packages/sandbox-helper/native/sandbox/util/session_id.hpp"

#include <fmt/format.h>

#include "platform/proc.hpp"

namespace sandbox {

std::string session_id_for(uint32_t pid, std::chrono::system_clock::time_point now) {
  auto since_epoch = now.time_since_epoch();
  // The raw count is checked first, so no negative number reaches the identifier.
  int64_t millis = since_epoch.count() < 0
                       ? 0
                       : std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return fmt::format("sbx-{}-{}", pid, millis);
}

std::string default_session_id() {
  return session_id_for(platform::current_process_id(), std::chrono::system_clock::now());
}

}  // namespace sandbox
