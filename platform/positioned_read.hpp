#pragma once

#include <cstdint>
#include <span>

#include "platform/error.hpp"

// Reads at an explicit offset, leaving the descriptor's position alone, so that
// several threads may read one open file at once.
namespace platform {

// One read call of up to bytes.size() bytes at offset (retried only when interrupted);
// fewer bytes than asked, 0 at or past the end of the file.
Result<size_t> read_at(int fd, std::span<uint8_t> bytes, uint64_t offset);

// Fills bytes from offset, continuing after short reads; the file ending first is the
// error "failed to fill whole buffer".
Status read_exact_at(int fd, std::span<uint8_t> bytes, uint64_t offset);

}  // namespace platform
