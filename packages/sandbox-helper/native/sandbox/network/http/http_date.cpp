/*
 * Formats a time point as an IMF-fixdate by converting it to time_t and printing its UTC fields
 * with fmt.
 */
#include "packages/sandbox-helper/native/sandbox/network/http/http_date.hpp"

#include <fmt/chrono.h>

namespace sandbox {

std::string http_date(std::chrono::system_clock::time_point when) {
  return fmt::format("{:%a, %d %b %Y %H:%M:%S} GMT",
                     fmt::gmtime(std::chrono::system_clock::to_time_t(when)));
}

}  // namespace sandbox
