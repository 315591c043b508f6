/*
 * Renders the plain-text body of the proxy's blocked answer from the host, port, decision reason
 * and optional matched rule.
 */
#include "packages/sandbox-helper/native/sandbox/network/policy/blocked_page.hpp"

#include <fmt/format.h>

#include "packages/sandbox-helper/native/sandbox/util/sanitize_label.hpp"

namespace sandbox {

std::string blocked_response_body(std::string_view host, uint16_t port, DecisionReason reason,
                                  std::optional<std::string_view> matched_rule) {
  std::string page =
      fmt::format("Blocked by sandbox network policy\nDestination: {}:{}\nReason: {}\n",
                  sanitize_label(host), port, page_text(reason));
  // Without a matched rule, the page ends after the reason line.
  if (matched_rule) page += fmt::format("Matched rule: {}\n", sanitize_label(*matched_rule));
  return page;
}

}  // namespace sandbox
