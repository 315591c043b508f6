/*
 * Opens outgoing TCP connections only to addresses the policy already judged. It tries each in
 * order on the caller's executor and returns the first socket that connects.
 */
#include "packages/sandbox-helper/native/sandbox/network/connection/outgoing_connect.hpp"

#include <cerrno>

namespace sandbox {
namespace {

asio::awaitable<platform::Result<tcp::socket>> connect_one(asio::any_io_executor executor,
                                                           const tcp::endpoint& endpoint) {
  if (endpoint.address().is_unspecified()) co_return platform::fail_os(EADDRNOTAVAIL);
  tcp::socket socket(executor);
  error_code ec;
  socket.open(endpoint.protocol(), ec);
  // With IPv6-only set, this socket cannot be used to reach IPv4 hosts through mapped addresses.
  if (!ec && endpoint.address().is_v6()) socket.set_option(asio::ip::v6_only(true), ec);
  if (!ec) co_await socket.async_connect(endpoint, with_ec(ec));
  if (ec) co_return platform::fail(asio_error(ec));
  co_return std::move(socket);
}

}  // namespace

asio::awaitable<platform::Result<tcp::socket>> connect_to_any(
    asio::any_io_executor executor, std::span<const asio::ip::address> addresses, uint16_t port,
    std::string_view no_address) {
  // Starts as the failure for an empty list; each attempt replaces it, so if none succeeds it
  // holds the last address's error.
  platform::Result<tcp::socket> last = platform::fail(
      no_address.empty() ? "could not resolve to any address" : std::string(no_address));
  for (const auto& address : addresses) {
    last = co_await connect_one(executor, tcp::endpoint(address, port));
    if (last) break;
  }
  co_return last;
}

bool is_connection_refused(const platform::Error& error) {
  return error.os_code() == ECONNREFUSED;
}

}  // namespace sandbox
