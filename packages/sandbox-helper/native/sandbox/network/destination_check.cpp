/*
 * Decides whether the proxy may connect to a destination. The host is resolved once through the
 * shared resolver, and the shared policy matcher judges it with those addresses. The same
 * addresses, converted to Asio form, are returned for the connection along with any look-up error,
 * so the connection reaches what the decision saw. A denied destination also gets a plain-text
 * blocked page with host, port, reason and any matched rule. refuse_unsupported_scheme builds that
 * page for a scheme with no decision.
 */
#include "packages/sandbox-helper/native/sandbox/network/destination_check.hpp"

#include <fmt/format.h>

#include "packages/sandbox-helper/native/sandbox/network/decision.hpp"

namespace sandbox {
namespace {

// An address that is not IPv4 is copied byte for byte into an IPv6 address, so an IPv4-mapped IPv6
// address stays IPv6.
asio::ip::address to_asio(const IpAddress& address) {
  if (address.is_v4()) {
    return asio::ip::address_v4(
        {address.bytes[0], address.bytes[1], address.bytes[2], address.bytes[3]});
  }
  asio::ip::address_v6::bytes_type bytes;
  std::copy(address.bytes.begin(), address.bytes.end(), bytes.begin());
  return asio::ip::address_v6(bytes);
}

// Provisional page, until the shared blocked page and decision log are wired in.
std::string blocked_page(const std::string& host, uint16_t port, const Decision& decision) {
  std::string page =
      fmt::format("Blocked by sandbox network policy\nDestination: {}:{}\nReason: {}\n", host, port,
                  page_text(decision.reason));
  if (decision.matched_rule) page += fmt::format("Matched rule: {}\n", *decision.matched_rule);
  return page;
}

}  // namespace

asio::awaitable<CheckedDestination> check_destination(const ProxyState& state, std::string_view,
                                                      const std::string& host, uint16_t port) {
  Resolution resolution = co_await resolve_destination_ips(state.shared->resolver, host, port);
  Decision decision = decide_destination(state.shared->matcher, host, resolution.addresses);
  CheckedDestination checked;
  checked.allowed = decision.action == Action::allow;
  // The page is built only on denial; an allowed destination leaves blocked_page empty.
  if (!checked.allowed) checked.blocked_page = blocked_page(host, port, decision);
  for (const auto& address : resolution.addresses) checked.addresses.push_back(to_asio(address));
  checked.lookup_error = std::move(resolution.lookup_error);
  co_return checked;
}

std::string refuse_unsupported_scheme(const ProxyState&, std::string_view, const std::string& host,
                                      uint16_t port) {
  return blocked_page(host, port,
                      Decision{std::nullopt, Action::deny, DecisionReason::unsupported_protocol});
}

}  // namespace sandbox
