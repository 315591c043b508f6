#pragma once

// A user id no one holds: tests that play another user hand files to it and run as it, so it
// must not be a real account's.
#include <pwd.h>
#include <sys/types.h>

namespace platform::testing {

// The first id from `from` up that the password database does not name.
inline uid_t unused_user(uid_t from = 4242) {
  while (::getpwuid(from)) ++from;
  return from;
}

}  // namespace platform::testing
