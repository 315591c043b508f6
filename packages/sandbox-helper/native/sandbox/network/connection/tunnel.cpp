#include "packages/sandbox-helper/native/sandbox/network/connection/tunnel.hpp"

#include <memory>

namespace sandbox {
namespace {

// How much one direction copies before it lets other work on its thread go first.
constexpr size_t kTurnBytes = 1 << 20;

struct Tunnel {
  tcp::socket client;
  tcp::socket target;
  size_t buffer_size;
  std::function<void(platform::Status)> done;
  platform::Status outcome;
  int running = 2;

  void finish_direction(platform::Status status) {
    if (!status && outcome) {
      outcome = std::move(status);
      // Wakes the other direction with operation_aborted; its end is not reported.
      error_code ignored;
      client.close(ignored);
      target.close(ignored);
    }
    if (--running == 0) done(std::move(outcome));
  }
};

// Writes all of `data` at once while the socket takes it, and waits only when its send
// buffer is full. An awaited write would hand every 8 KiB to the scheduler and wake
// another thread to go on; this costs one send call.
asio::awaitable<platform::Status> write_all(tcp::socket& to, const char* data, size_t size) {
  error_code ec;
  while (size > 0) {
    size_t n = to.write_some(asio::buffer(data, size), ec);
    if (ec == asio::error::would_block) {
      co_await to.async_wait(tcp::socket::wait_write, with_ec(ec));
      if (ec) co_return platform::fail(asio_error(ec));
      continue;
    }
    if (ec) co_return platform::fail(asio_error(ec));
    data += n;
    size -= n;
  }
  co_return platform::Status{};
}

// Ends `to`'s sending side; a peer already gone counts as done.
platform::Status shutdown_send(tcp::socket& to) {
  error_code ec;
  to.shutdown(tcp::socket::shutdown_send, ec);
  if (ec && ec != asio::error::not_connected) return platform::fail(asio_error(ec));
  return {};
}

asio::awaitable<platform::Status> copy(tcp::socket& from, tcp::socket& to, std::string first,
                                       size_t buffer_size) {
  if (!first.empty()) {
    CO_TRY(co_await write_all(to, first.data(), first.size()));
    first = std::string();
  }
  error_code ec;
  for (;;) {
    co_await from.async_wait(tcp::socket::wait_read, with_ec(ec));
    if (ec) co_return platform::fail(asio_error(ec));
    // Drain what is there, then give the buffer back before waiting again.
    auto buffer = std::make_unique_for_overwrite<char[]>(buffer_size);
    for (size_t copied = 0;;) {
      size_t n = from.read_some(asio::buffer(buffer.get(), buffer_size), ec);
      if (ec == asio::error::would_block) break;
      if (ec == asio::error::eof) co_return shutdown_send(to);
      if (ec) co_return platform::fail(asio_error(ec));
      CO_TRY(co_await write_all(to, buffer.get(), n));
      // A stream that never pauses would keep this thread to itself: let the other
      // connections queued on it run now and then.
      if ((copied += n) >= kTurnBytes) {
        copied = 0;
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
      }
    }
  }
}

}  // namespace

void start_tunnel(tcp::socket client, tcp::socket target, std::string client_first,
                  std::function<void(platform::Status)> done, size_t buffer_size) {
  auto executor = client.get_executor();
  // Both sockets are read and written without blocking, and waited for only when not ready.
  error_code ec;
  client.non_blocking(true, ec);
  if (!ec) target.non_blocking(true, ec);
  if (ec) {
    done(platform::fail(asio_error(ec)));
    return;
  }
  auto tunnel = std::make_shared<Tunnel>(Tunnel{std::move(client), std::move(target), buffer_size,
                                                std::move(done), platform::Status{}});
  auto finish = [tunnel](std::exception_ptr thrown, platform::Status status) {
    if (thrown) status = platform::fail("tunnel task failed");
    tunnel->finish_direction(std::move(status));
  };
  asio::co_spawn(
      executor, copy(tunnel->client, tunnel->target, std::move(client_first), buffer_size), finish);
  asio::co_spawn(executor, copy(tunnel->target, tunnel->client, std::string(), buffer_size),
                 finish);
}

}  // namespace sandbox
