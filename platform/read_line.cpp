/*
 * Polls the descriptor and reads chunks into `result.bytes`. It stops at the first line feed, end
 * of file, the deadline or the size limit, whichever comes first.
 */
#include "platform/read_line.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform {

Result<FirstLine> read_first_line(int fd, std::chrono::steady_clock::time_point deadline,
                                  size_t max_bytes) {
  using namespace std::chrono;
  FirstLine result;
  char buffer[8192];
  while (true) {
    // The time left is worked out again each round, so retries after an interruption still end at
    // the deadline. Less than a whole millisecond left counts as none.
    auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
    if (left <= 0) {
      result.end = FirstLine::End::timeout;
      return result;
    }
    pollfd p{fd, POLLIN, 0};
    // Each poll waits at most 60 seconds, which keeps the int timeout in range. A later deadline
    // is reached over several rounds.
    int ready = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 60'000)));
    if (ready < 0 && errno != EINTR) return fail_last_os();
    if (ready <= 0) continue;
    // Whatever follows the first line feed in this chunk is read but dropped.
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return fail_last_os();
    }
    if (n == 0) {
      result.end = FirstLine::End::eof;
      return result;
    }
    std::string_view got(buffer, static_cast<size_t>(n));
    size_t newline = got.find('\n');
    result.bytes.append(
        got.substr(0, newline == std::string_view::npos ? got.size() : newline + 1));
    bool complete = newline != std::string_view::npos;
    // The line feed is not counted against max_bytes. With max_bytes 4, "abcd\n" ends as line,
    // while "abcde" without one ends as too_long, with all 5 bytes kept.
    if (result.bytes.size() - (complete ? 1 : 0) > max_bytes) {
      result.end = FirstLine::End::too_long;
      return result;
    }
    if (complete) {
      result.end = FirstLine::End::line;
      return result;
    }
  }
}

}  // namespace platform
