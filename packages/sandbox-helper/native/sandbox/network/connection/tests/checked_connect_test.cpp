// The addresses a decision saw are the ones a connection reaches, and an IPv4 deny rule
// cannot be stepped around through an IPv4-mapped IPv6 address. Real sockets, 127.0.0.1
// only.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <mutex>

#include "packages/sandbox-helper/native/sandbox/network/connection/outgoing_connect.hpp"
#include "packages/sandbox-helper/native/sandbox/network/connection/resolve.hpp"
#include "packages/sandbox-helper/native/sandbox/network/policy/decision.hpp"
#include "platform/testing/must.hpp"

namespace sandbox {
namespace {

using platform::testing::must;

IpAddress ip(const char* text) {
  return *parse_ip_address(text);
}

asio::ip::address to_asio(const IpAddress& a) {
  if (a.is_v4()) return asio::ip::address_v4({a.bytes[0], a.bytes[1], a.bytes[2], a.bytes[3]});
  asio::ip::address_v6::bytes_type bytes;
  std::copy(a.bytes.begin(), a.bytes.end(), bytes.begin());
  return asio::ip::address_v6(bytes);
}

// A name whose answer changes after the first look-up: the decision sees the first.
class RebindingLookup final : public HostLookup {
 public:
  platform::Result<std::vector<IpAddress>> lookup(const std::string&, uint16_t) const override {
    std::lock_guard lock(mutex_);
    return std::vector{ip(calls_++ == 0 ? "127.0.0.1" : "::ffff:127.0.0.1")};
  }
  int calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  mutable int calls_ = 0;
};

struct Outcome {
  Decision decision;
  std::string connect_error;  // empty when connected
  asio::ip::address reached;  // the connected peer
};

// Resolve, decide and connect, as the proxy does for one destination.
asio::awaitable<Outcome> check_and_connect(const DestinationResolver& resolver,
                                           const PolicyMatcher& matcher, std::string host,
                                           uint16_t port) {
  Resolution resolution = co_await resolve_destination_ips(resolver, host, port);
  Decision decision =
      decide_destination(matcher, read_destination(host, port), resolution.addresses);
  std::vector<asio::ip::address> addresses;
  for (const IpAddress& a : resolution.addresses) addresses.push_back(to_asio(a));
  auto executor = co_await asio::this_coro::executor;
  auto connection = co_await connect_to_any(executor, addresses, port, resolution.lookup_error);
  Outcome out{decision, {}, {}};
  if (connection)
    out.reached = connection->remote_endpoint().address();
  else
    out.connect_error = connection.error().text();
  co_return out;
}

class CheckedConnect : public ::testing::Test {
 protected:
  Outcome run(const DestinationResolver& resolver, std::vector<std::string> deny,
              std::string host) {
    NetworkPolicy policy;
    policy.default_action = DefaultAction::allow;
    policy.deny = std::move(deny);
    PolicyMatcher matcher = must(build_policy_matcher(policy));
    auto outcome = asio::co_spawn(
        io_, check_and_connect(resolver, matcher, std::move(host), port()), asio::use_future);
    io_.run();
    io_.restart();
    return outcome.get();
  }
  uint16_t port() const { return listener_.local_endpoint().port(); }

  asio::io_context io_;
  tcp::acceptor listener_{io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
};

TEST_F(CheckedConnect, MappedAddressEscapesNoIpv4DenyRule) {
  DestinationResolver resolver(system_host_lookup(), 1);
  // 127.0.0.0/8 stands in for a private network the policy keeps out.
  Outcome mapped = run(resolver, {"127.0.0.0/8"}, "::ffff:127.0.0.1");
  EXPECT_EQ(mapped.decision.action, Action::allow);  // the IPv4 network does not hold it
  EXPECT_NE(mapped.connect_error, "");  // but the IPv6-only socket cannot reach 127.0.0.1

  Outcome plain = run(resolver, {}, "127.0.0.1");
  EXPECT_EQ(plain.decision.action, Action::allow);
  EXPECT_EQ(plain.connect_error, "");
}

TEST_F(CheckedConnect, ConnectionGoesWhereTheDecisionLooked) {
  auto lookup = std::make_shared<RebindingLookup>();
  DestinationResolver resolver(lookup, 1);
  Outcome first = run(resolver, {"::/0"}, "rebind.test");
  EXPECT_EQ(first.decision.action, Action::allow);
  EXPECT_EQ(first.connect_error, "");
  EXPECT_EQ(first.reached, asio::ip::make_address("127.0.0.1"));
  EXPECT_EQ(lookup->calls(), 1);  // the connection did not look the name up again

  Outcome second = run(resolver, {"::/0"}, "rebind.test");
  EXPECT_EQ(second.decision.action, Action::deny);
  EXPECT_EQ(lookup->calls(), 2);
}

}  // namespace
}  // namespace sandbox
