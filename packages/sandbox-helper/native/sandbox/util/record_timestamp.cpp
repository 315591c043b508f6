/*
 * Formats a system clock time as a UTC timestamp, trimming the fraction to the fewest of 3, 6 or 9
 * digits that hold it exactly.
 */
#include "packages/sandbox-helper/native/sandbox/util/record_timestamp.hpp"

#include <fmt/format.h>

namespace sandbox {

std::string record_timestamp(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  auto nanos = time_point_cast<nanoseconds>(time);
  // floor, unlike truncation, puts a time before 1970 on its own day with a non-negative time of
  // day.
  auto day = floor<days>(nanos);
  year_month_day date{day};
  hh_mm_ss clock{nanos - day};
  int64_t fraction = clock.subseconds().count();
  std::string text =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  clock.hours().count(), clock.minutes().count(), clock.seconds().count());
  // 250000000 ns is a multiple of 1000000 and gives ".250"; 123456700 ns is not a multiple of 1000
  // and keeps nine digits.
  if (fraction % 1'000'000 == 0) {
    if (fraction != 0) text += fmt::format(".{:03}", fraction / 1'000'000);
  } else if (fraction % 1000 == 0) {
    text += fmt::format(".{:06}", fraction / 1000);
  } else {
    text += fmt::format(".{:09}", fraction);
  }
  return text + "+00:00";
}

std::string record_timestamp_now() {
  return record_timestamp(std::chrono::system_clock::now());
}

}  // namespace sandbox
