/*
 * Resolves destination names for the policy. SystemHostLookup wraps the platform look-up.
 * DestinationResolver answers IP literals and refused hosts inline, and otherwise calls the
 * look-up and drops repeated addresses. resolve_destination_ips moves blocking look-ups onto the
 * resolver's BlockingPool and resumes the coroutine on its own executor with the result.
 */
#include "packages/sandbox-helper/native/sandbox/network/connection/resolve.hpp"

#include <algorithm>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>

#include "packages/sandbox-helper/native/sandbox/network/policy/host_text.hpp"
#include "platform/host_lookup.hpp"

namespace sandbox {
namespace asio = boost::asio;
namespace {

class SystemHostLookup final : public HostLookup {
 public:
  platform::Result<std::vector<IpAddress>> lookup(const std::string& host,
                                                  uint16_t port) const override {
    std::vector<platform::HostAddress> found = TRY(platform::lookup_host(host, port));
    std::vector<IpAddress> out;
    out.reserve(found.size());
    for (const platform::HostAddress& a : found)
      out.push_back(a.v6 ? IpAddress::v6(a.bytes)
                         : IpAddress::v4({a.bytes[0], a.bytes[1], a.bytes[2], a.bytes[3]}));
    return out;
  }
};

// Keeps first-seen order while dropping repeats: answers A, B, A give A, B.
void add_once(std::vector<IpAddress>& addresses, const IpAddress& address) {
  if (std::find(addresses.begin(), addresses.end(), address) == addresses.end())
    addresses.push_back(address);
}

}  // namespace

std::shared_ptr<const HostLookup> system_host_lookup() {
  return std::make_shared<SystemHostLookup>();
}

DestinationResolver::DestinationResolver(std::shared_ptr<const HostLookup> lookup,
                                         std::size_t threads)
    : lookup_{std::move(lookup)}, pool_{std::make_unique<BlockingPool>(threads)} {}

bool DestinationResolver::answers_at_once(std::string_view host) const {
  // Both cases return from resolve_now before reaching the look-up, so callers can skip the hop to
  // a pool thread.
  return !can_be_looked_up(host) || parse_ip_address(host).has_value();
}

Resolution DestinationResolver::resolve_now(std::string_view host, uint16_t port) const {
  Resolution out;
  if (!can_be_looked_up(host)) {
    out.lookup_error = "invalid host name: it holds a control character";
    return out;
  }
  // A literal is its own answer.
  if (auto literal = parse_ip_address(host)) {
    out.addresses.push_back(*literal);
    return out;
  }
  auto found = lookup_->lookup(std::string(host), port);
  if (!found) {
    out.lookup_error = found.error().text();
    return out;
  }
  for (const IpAddress& address : *found) add_once(out.addresses, address);
  return out;
}

asio::awaitable<Resolution> resolve_destination_ips(const DestinationResolver& resolver,
                                                    std::string host, uint16_t port) {
  if (resolver.answers_at_once(host)) co_return resolver.resolve_now(host, port);
  auto executor = co_await asio::this_coro::executor;
  // The initiation Asio calls with the coroutine's completion handler; host is taken by value
  // because the pool job outlives this frame.
  auto initiate = [&resolver, executor](auto handler, std::string host, uint16_t port) {
    // Keeps the caller's io_context running while the look-up is away.
    auto work = asio::prefer(executor, asio::execution::outstanding_work.tracked);
    resolver.pool().post(
        [&resolver, work, handler = std::move(handler), host = std::move(host), port]() mutable {
          Resolution result;
          try {
            result = resolver.resolve_now(host, port);
          } catch (const std::exception& e) {  // out of memory: the waiter still gets an answer
            result.lookup_error = e.what();
          }
          // Posting through the tracked executor sends the handler back to the caller's executor,
          // so the coroutine resumes there and not on a pool thread.
          asio::post(work, [handler = std::move(handler), result = std::move(result)]() mutable {
            std::move(handler)(std::move(result));
          });
        });
  };
  // Suspends the coroutine until the handler is called with one Resolution, which becomes this
  // coroutine's result.
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Resolution)>(
      initiate, asio::use_awaitable, std::move(host), port);
}

}  // namespace sandbox
