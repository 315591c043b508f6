#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

// The command's environment while the runner prepares it.
namespace sandbox {

// Variable names to values. Names compare exactly as written: PATH and Path are two
// entries, and a look-up or a default sees only an entry of exactly the name given.
class EnvironmentMap {
 public:
  using Entries = std::map<std::string, std::string, std::less<>>;

  // Replaces any value the name had.
  void set(std::string_view name, std::string value);
  // Writes only when there is no entry of exactly this name (an empty value counts).
  void set_default(std::string_view name, std::string value);
  const std::string* find(std::string_view name) const;
  const Entries& entries() const { return entries_; }

 private:
  Entries entries_;
};

// The process's own environment. An entry splits at the first "=" after its first
// character (so a name may begin with "="); one without such a "=" is skipped, and so is
// one that is not valid UTF-8, since the command's environment is Unicode text. A later
// entry of a name replaces an earlier one.
EnvironmentMap collect_process_environment();

}  // namespace sandbox
