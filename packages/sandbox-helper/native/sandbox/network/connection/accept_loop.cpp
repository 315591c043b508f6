/*
 * Accepts connections on one listener until it closes. Each socket is made on the executor `place`
 * gives and handed to `serve`. Each error decides whether the loop stops, retries at once, or
 * reports and waits.
 */
#include "packages/sandbox-helper/native/sandbox/network/connection/accept_loop.hpp"

#include <chrono>

namespace sandbox {
namespace {

// These mean the pending connection itself failed, not the listener, so accepting again straight
// away is right.
bool peer_aborted(const error_code& ec) {
  return ec == asio::error::connection_refused || ec == asio::error::connection_reset ||
         ec == asio::error::connection_aborted;
}

}  // namespace

asio::awaitable<void> accept_forever(tcp::acceptor& listener, const PlaceConnection& place,
                                     const std::function<void(tcp::socket)>& serve,
                                     const std::function<void(const error_code&)>& on_error) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer pause(executor);
  // Checked on each pass, so a listener closed during the pause ends the loop after the wait.
  while (listener.is_open()) {
    error_code ec;
    {
      // The socket belongs to a connection thread's context: it goes before any pause.
      tcp::socket socket = co_await listener.async_accept(place(), with_ec(ec));
      if (!ec) {
        serve(std::move(socket));
        continue;
      }
    }
    if (ec == asio::error::operation_aborted) co_return;  // the listener was closed
    if (peer_aborted(ec)) continue;
    on_error(ec);
    pause.expires_after(std::chrono::seconds(1));
    co_await pause.async_wait(with_ec(ec));
  }
}

}  // namespace sandbox
