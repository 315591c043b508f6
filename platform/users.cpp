/*
 * Reports the process's real and effective user ids, and looks up a user's name and home in the
 * password database through getpwuid_r.
 */
#include "platform/users.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

UserId real_user() {
  return ::getuid();
}

UserId effective_user() {
  return ::geteuid();
}

std::optional<UserEntry> user_entry(UserId user) {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(hint > 0 ? static_cast<size_t>(hint) : 1024, '\0');
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    int error = ::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the buffer was too small; from 1024 bytes it doubles up to 1 MiB, after which a
    // further ERANGE returns nothing.
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error != 0 || !found) return std::nullopt;
    return UserEntry{found->pw_name ? found->pw_name : "", found->pw_dir ? found->pw_dir : ""};
  }
}

}  // namespace platform
