#pragma once

#include "platform/error.hpp"

// Whole-file exclusive locks between processes (flock). A lock belongs to the open
// file description: closing the last descriptor of it releases the lock, and the
// system releases it when the process dies.
namespace platform {

enum class LockAttempt { acquired, busy };

// Takes the lock without waiting; `busy` when another open file holds it.
Result<LockAttempt> try_lock_exclusive(int fd);
// Waits, without a time-out, until the lock is granted.
Status lock_exclusive(int fd);

}  // namespace platform
