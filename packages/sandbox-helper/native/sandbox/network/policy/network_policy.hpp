#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sandbox {

// What happens to a destination that no rule names.
enum class DefaultAction : uint8_t { allow, deny };

// The decision-log settings. The log format ("jsonl", the only one) is checked when read
// and not kept.
struct LoggingConfig {
  std::optional<std::string> decision_log_path;
};

// The proxy's filtering policy, as the launcher hands it over in --policy-json.
struct NetworkPolicy {
  uint32_t version = 1;
  DefaultAction default_action = DefaultAction::deny;
  std::vector<std::string> deny;
  std::vector<std::string> allow;
  LoggingConfig logging;
};

}  // namespace sandbox
