/*
 * Relays bytes both ways between a client socket and a target socket. It runs two copy coroutines
 * on the client's executor, and both share one Tunnel through a shared_ptr that their completion
 * handler holds. Bytes already taken from the client are written to the target first. End of file
 * on one side half-closes the other side's sending. The first failure closes both sockets, which
 * makes the other direction end too, and done receives that failure, or success, once both
 * directions have finished.
 */
#include "packages/sandbox-helper/native/sandbox/network/tunnel.hpp"

#include <memory>

namespace sandbox {
namespace {

constexpr size_t kBufferSize = 8192;

struct Tunnel {
  tcp::socket client;
  tcp::socket target;
  std::function<void(platform::Status)> done;
  platform::Status outcome;
  // The number of directions still running. Each one's end decrements it.
  int running = 2;

  void finish_direction(platform::Status status) {
    // Only the first failure is kept. The check also makes sure the sockets are closed a single
    // time.
    if (!status && outcome) {
      outcome = std::move(status);
      // Wakes the other direction with operation_aborted; its end is not reported.
      error_code ignored;
      client.close(ignored);
      target.close(ignored);
    }
    // The second direction to end reports the outcome, so done is called once.
    if (--running == 0) done(std::move(outcome));
  }
};

asio::awaitable<platform::Status> write_all(tcp::socket& to, const char* data, size_t size) {
  error_code ec;
  co_await asio::async_write(to, asio::buffer(data, size), with_ec(ec));
  // async_write keeps writing until every byte has gone or an error occurs.
  if (ec) co_return platform::fail(asio_error(ec));
  co_return platform::Status{};
}

// Ends `to`'s sending side; a peer already gone counts as done.
platform::Status shutdown_send(tcp::socket& to) {
  error_code ec;
  to.shutdown(tcp::socket::shutdown_send, ec);
  // A peer that is no longer connected is treated as already shut down, not as a failure.
  if (ec && ec != asio::error::not_connected) return platform::fail(asio_error(ec));
  return {};
}

asio::awaitable<platform::Status> copy(tcp::socket& from, tcp::socket& to, std::string first) {
  if (!first.empty()) {
    CO_TRY(co_await write_all(to, first.data(), first.size()));
    // Frees the string's memory, which would otherwise last as long as the relay.
    first = std::string();
  }
  error_code ec;
  // Non-blocking mode makes read_some return would_block once the socket is empty, instead of
  // stalling the executor.
  from.non_blocking(true, ec);
  if (ec) co_return platform::fail(asio_error(ec));
  for (;;) {
    co_await from.async_wait(tcp::socket::wait_read, with_ec(ec));
    if (ec) co_return platform::fail(asio_error(ec));
    // Drain what is there, then give the buffer back before waiting again.
    auto buffer = std::make_unique_for_overwrite<char[]>(kBufferSize);
    for (;;) {
      size_t n = from.read_some(asio::buffer(buffer.get(), kBufferSize), ec);
      if (ec == asio::error::would_block) break;
      // End of file half-closes `to` and ends only this direction. The other direction goes on
      // until its own end.
      if (ec == asio::error::eof) co_return shutdown_send(to);
      if (ec) co_return platform::fail(asio_error(ec));
      CO_TRY(co_await write_all(to, buffer.get(), n));
    }
  }
}

}  // namespace

void start_tunnel(tcp::socket client, tcp::socket target, std::string client_first,
                  std::function<void(platform::Status)> done) {
  auto executor = client.get_executor();
  auto tunnel = std::make_shared<Tunnel>(
      Tunnel{std::move(client), std::move(target), std::move(done), platform::Status{}});
  // An exception in either coroutine is turned into a failure, so the running count still reaches
  // zero.
  auto finish = [tunnel](std::exception_ptr thrown, platform::Status status) {
    if (thrown) status = platform::fail("tunnel task failed");
    tunnel->finish_direction(std::move(status));
  };
  asio::co_spawn(executor, copy(tunnel->client, tunnel->target, std::move(client_first)), finish);
  asio::co_spawn(executor, copy(tunnel->target, tunnel->client, std::string()), finish);
}

}  // namespace sandbox
