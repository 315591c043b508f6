#include "platform/error.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/termination.hpp"

namespace platform {

std::string os_message(int errno_value) {
  char buffer[256];
  // GNU strerror_r: returns a pointer that may or may not be the buffer.
  return strerror_r(errno_value, buffer, sizeof buffer);
}

std::string os_error_text(int errno_value) {
  return os_message(errno_value) + " (os error " + std::to_string(errno_value) + ")";
}

Error Error::os(int errno_value) {
  return Error(os_error_text(errno_value), errno_value);
}

Error Error::last_os() {
  return os(errno);
}

std::string Error::full() const {
  std::string out;
  for (auto it = chain_.rbegin(); it != chain_.rend(); ++it) {
    if (!out.empty()) out += ": ";
    out += *it;
  }
  return out;
}

void fatal(std::string_view text) {
  // A failure caused by the clean-up of a termination signal: the signal ends us.
  hold_while_ending();
  // One write of the whole line, then out without running destructors: other
  // threads may still hold the state that broke.
  std::string line(text);
  line += '\n';
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
  std::_Exit(101);
}

}  // namespace platform
