#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "platform/error.hpp"

namespace platform {

// The first line a pipe brings, read with a deadline.
struct FirstLine {
  enum class End {
    line,      // `bytes` ends in its line feed
    eof,       // the writer closed first; `bytes` is what came, maybe nothing
    timeout,   // the deadline passed first
    too_long,  // more than the limit came without a line feed
  };
  End end = End::eof;
  std::string bytes;
};

// Reads up to and including the first line feed; bytes after it are dropped. An
// interrupted wait or read is retried.
Result<FirstLine> read_first_line(int fd, std::chrono::steady_clock::time_point deadline,
                                  size_t max_bytes);

}  // namespace platform
