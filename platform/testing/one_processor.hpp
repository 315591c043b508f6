#pragma once

#include <sched.h>

#include <string>
#include <vector>

namespace platform::testing {

// The words that start a program pinned to one processor of those this process may
// run on (util-linux taskset), so that the program sees a single processor.
inline std::vector<std::string> on_one_processor() {
  cpu_set_t set;
  int first = 0;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    while (first < CPU_SETSIZE && !CPU_ISSET(first, &set)) ++first;
    if (first == CPU_SETSIZE) first = 0;
  }
  return {"taskset", "-c", std::to_string(first)};
}

}  // namespace platform::testing
