#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "packages/sandbox-helper/native/sandbox/network/policy/decision.hpp"

namespace sandbox {

// The body of the proxy's 403 answer, each line ended by a line feed:
//   Blocked by sandbox network policy
//   Destination: evil.example.com:443
//   Reason: deny list
//   Matched rule: *.example.com        (only when a rule matched)
// The host (as the client wrote it, case kept) and the rule are sanitised.
std::string blocked_response_body(std::string_view host, uint16_t port, DecisionReason reason,
                                  std::optional<std::string_view> matched_rule);

}  // namespace sandbox
