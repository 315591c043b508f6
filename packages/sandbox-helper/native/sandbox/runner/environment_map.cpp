/*
 * Keeps variables in a std::map keyed by the exact name and fills it from the process's own
 * environment. set overwrites, set_default writes only when the name is absent, and find gives a
 * pointer into the map or null.
 */
#include "packages/sandbox-helper/native/sandbox/runner/environment_map.hpp"

#include "platform/environment.hpp"
#include "platform/utf8.hpp"

namespace sandbox {

void EnvironmentMap::set(std::string_view name, std::string value) {
  entries_.insert_or_assign(std::string(name), std::move(value));
}

void EnvironmentMap::set_default(std::string_view name, std::string value) {
  if (!entries_.contains(name)) entries_.emplace(std::string(name), std::move(value));
}

const std::string* EnvironmentMap::find(std::string_view name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

EnvironmentMap collect_process_environment() {
  EnvironmentMap map;
  for (const std::string& entry : platform::environment_entries()) {
    // Searching from index 1 lets a name begin with "=": "=A=1" splits at 2, giving name "=A" and
    // value "1".
    size_t equals = entry.find('=', 1);
    if (equals == std::string::npos || !platform::is_utf8(entry)) continue;
    map.set(std::string_view(entry).substr(0, equals), entry.substr(equals + 1));
  }
  return map;
}

}  // namespace sandbox
