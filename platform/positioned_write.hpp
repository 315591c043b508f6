#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/error.hpp"

// Writes at an explicit offset, leaving the descriptor's position alone, so that
// several threads may fill their own parts of one file at once.
namespace platform {

// Writes all of bytes at offset, continuing after short writes.
Status write_all_at(int fd, std::span<const std::byte> bytes, uint64_t offset);

}  // namespace platform
