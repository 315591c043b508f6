#pragma once

// clang-format off
#include <utility>  // boost/asio/awaitable.hpp uses std::exchange without including it
#include <boost/asio/awaitable.hpp>
// clang-format on

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "packages/sandbox-helper/native/sandbox/network/connection/blocking_pool.hpp"
#include "packages/sandbox-helper/native/sandbox/network/policy/ip_address.hpp"
#include "platform/error.hpp"

namespace sandbox {

// Answers host look-ups. Blocking; called from several threads at once. Tests script it.
class HostLookup {
 public:
  virtual ~HostLookup() = default;
  // Addresses in the resolver's order, duplicates allowed; ports are not kept.
  virtual platform::Result<std::vector<IpAddress>> lookup(const std::string& host,
                                                          uint16_t port) const = 0;
};

// The system resolver.
std::shared_ptr<const HostLookup> system_host_lookup();

// The addresses of one destination.
//
// This is what the policy decides on AND what the proxy connects to: connect to these
// addresses (with the destination's port, in this order, the first that accepts wins) and
// never look the host up a second time. A second look-up could answer differently and
// reach an address that no rule was checked against.
struct Resolution {
  // Each address once: the host itself when it is an IP literal, then the resolver's
  // answers in its order.
  std::vector<IpAddress> addresses;
  // Why there are no addresses from the resolver: its failure text, or the refusal of a
  // host holding a control character (such a host is never looked up). Empty otherwise.
  // With no addresses, a connection fails with this text, or with "could not resolve to
  // any address" when it is empty.
  std::string lookup_error;
};

// Resolves destinations on a small pool of its own threads. Shared by all connections;
// destroy it before the io_context its callers run on.
class DestinationResolver {
 public:
  static constexpr std::size_t kThreads = 4;

  explicit DestinationResolver(std::shared_ptr<const HostLookup> lookup = system_host_lookup(),
                               std::size_t threads = kThreads);

  // In the calling thread.
  Resolution resolve_now(std::string_view host, uint16_t port) const;
  // True when resolve_now would not block: an IP literal or a refused host.
  bool answers_at_once(std::string_view host) const;

  BlockingPool& pool() const { return *pool_; }

 private:
  std::shared_ptr<const HostLookup> lookup_;
  std::unique_ptr<BlockingPool> pool_;
};

// The addresses of host:port; the look-up runs on the resolver's pool while the calling
// coroutine waits, and the coroutine resumes on its own executor. Never fails: a failed
// look-up leaves at most the literal address (see Resolution::lookup_error).
boost::asio::awaitable<Resolution> resolve_destination_ips(const DestinationResolver& resolver,
                                                           std::string host, uint16_t port);

}  // namespace sandbox
