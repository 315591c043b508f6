#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "packages/sandbox-helper/native/sandbox/network/connection/asio.hpp"
#include "packages/sandbox-helper/native/sandbox/network/connection/proxy_state.hpp"
#include "packages/sandbox-helper/native/sandbox/network/policy/destination.hpp"

namespace sandbox {

// A destination resolved, decided by the policy and recorded in the decision log.
struct CheckedDestination {
  bool allowed = false;
  // The addresses the decision saw, less those an allow by network rule does not hold.
  // The connection goes to these and nothing else: a second look-up could answer
  // differently from the one the policy judged.
  std::vector<asio::ip::address> addresses;
  // Why `addresses` is empty, when the look-up said; a connection then fails with it.
  std::string lookup_error;
  // The body of the 403 answer when denied.
  std::string blocked_page;
};

// Resolves the destination's name off the connection threads, has the policy decide and
// records the decision under `protocol`. A destination that cannot be looked up is
// refused as an invalid host without a look-up.
asio::awaitable<CheckedDestination> check_destination(const ProxyState& state,
                                                      std::string_view protocol,
                                                      const Destination& destination);

// A plain request for a scheme other than "http": recorded as denied without a look-up.
// Returns the body of the 403 answer.
std::string refuse_unsupported_scheme(const ProxyState& state, std::string_view scheme,
                                      const Destination& destination);

}  // namespace sandbox
