/*
 * Reads the process environment and finds the user's profile folder, preferring $HOME and falling
 * back to the password database's home of the real user.
 */
#include "platform/environment.hpp"

#include <cstdlib>

#include "platform/users.hpp"

extern char** environ;

namespace platform {

std::vector<std::string> environment_entries() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry) entries.emplace_back(*entry);
  return entries;
}

std::optional<std::string> environment_variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

std::optional<Path> profile_folder() {
  const char* home = std::getenv("HOME");
  // A relative or empty HOME is passed over, not resolved against the working folder.
  if (home && home[0] == '/') return Path(home);

  auto entry = user_entry(real_user());
  if (!entry || entry->home.empty()) return std::nullopt;
  return entry->home;
}

}  // namespace platform
