/*
 * Runs the policy check the proxy's protocols share. check_destination resolves the name when it
 * can be looked up, lets the matcher decide on the destination and those addresses, and logs the
 * decision. It returns the addresses a connection may use, and the blocked page when denied.
 * refuse_unsupported_scheme logs a deny for a scheme that is not forwarded and returns its blocked
 * page without any look-up.
 */
#include "packages/sandbox-helper/native/sandbox/network/connection/destination_check.hpp"

#include "packages/sandbox-helper/native/sandbox/network/connection/decision_record.hpp"
#include "packages/sandbox-helper/native/sandbox/network/policy/blocked_page.hpp"
#include "packages/sandbox-helper/native/sandbox/network/policy/decision.hpp"

namespace sandbox {
namespace {

// Copies the address bytes into Asio's type: four bytes for IPv4, the whole array into the IPv6
// bytes_type otherwise.
asio::ip::address to_asio(const IpAddress& address) {
  if (address.is_v4()) {
    return asio::ip::address_v4(
        {address.bytes[0], address.bytes[1], address.bytes[2], address.bytes[3]});
  }
  asio::ip::address_v6::bytes_type bytes;
  std::copy(address.bytes.begin(), address.bytes.end(), bytes.begin());
  return asio::ip::address_v6(bytes);
}

}  // namespace

asio::awaitable<CheckedDestination> check_destination(const ProxyState& state,
                                                      std::string_view protocol,
                                                      const Destination& destination) {
  Resolution resolution;
  // When the name cannot be looked up, the resolution stays empty, so the policy decides with no
  // addresses and lookup_error stays empty.
  if (destination.can_be_looked_up) {
    resolution = co_await resolve_destination_ips(state.shared->resolver, destination.name,
                                                  destination.port);
  }
  Decision decision = decide_destination(state.shared->matcher, destination, resolution.addresses);
  log_decision(state.shared->log,
               DecisionFacts{protocol, destination, resolution.addresses, decision.action,
                             decision.reason, decision.matched_rule});
  CheckedDestination checked;
  checked.allowed = decision.action == Action::allow;
  if (!checked.allowed) {
    checked.blocked_page = blocked_response_body(destination.given, destination.port,
                                                 decision.reason, decision.matched_rule);
  }
  // The record lists every address; an allow by network reaches only what the allow list holds.
  for (const auto& address : resolution.addresses) {
    if (!decision.by_network || state.shared->matcher.allow.holds(address))
      checked.addresses.push_back(to_asio(address));
  }
  // Handed on so that a connection with no address left can fail with the resolver's own text.
  checked.lookup_error = std::move(resolution.lookup_error);
  co_return checked;
}

std::string refuse_unsupported_scheme(const ProxyState& state, std::string_view scheme,
                                      const Destination& destination) {
  log_decision(
      state.shared->log,
      DecisionFacts{
          scheme, destination, {}, Action::deny, DecisionReason::unsupported_protocol, {}});
  return blocked_response_body(destination.given, destination.port,
                               DecisionReason::unsupported_protocol, std::nullopt);
}

}  // namespace sandbox
