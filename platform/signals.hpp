#pragma once

#include "platform/error.hpp"

namespace platform {

// A write to a closed socket or pipe becomes an EPIPE error instead of ending the process.
void ignore_sigpipe();

// Raises the soft limit on open descriptors to the hard limit; returns the new soft limit.
// Servers holding many connections call it at start.
Result<uint64_t> raise_descriptor_limit();

}  // namespace platform
