#include "packages/sandbox-helper/native/sandbox/network/proxy_server.hpp"

#include <thread>
#include <vector>

#include "packages/sandbox-helper/native/sandbox/network/connection/accept_loop.hpp"
#include "packages/sandbox-helper/native/sandbox/network/connection/connection_threads.hpp"
#include "packages/sandbox-helper/native/sandbox/network/handshake_line.hpp"
#include "packages/sandbox-helper/native/sandbox/network/http/http1_connection.hpp"
#include "packages/sandbox-helper/native/sandbox/network/socks/socks_server.hpp"
#include "packages/sandbox-helper/native/sandbox/util/proxy_error.hpp"

namespace sandbox {
namespace {

constexpr int kListenBacklog = 128;

// A listener on 127.0.0.1 with a port the system picks.
platform::Result<tcp::acceptor> bind_loopback(asio::io_context& io) {
  tcp::acceptor listener(io);
  error_code ec;
  listener.open(tcp::v4(), ec);
  if (!ec) listener.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0), ec);
  if (!ec) listener.listen(kListenBacklog, ec);
  if (!ec) listener.local_endpoint(ec);
  if (ec) return platform::fail(asio_error(ec));
  return listener;
}

// The port of a listener bind_loopback made (its address was read there once already).
uint16_t local_port(const tcp::acceptor& listener) {
  error_code ec;
  return listener.local_endpoint(ec).port();
}

}  // namespace

platform::Status serve_network_proxy(asio::io_context& io, ProxyState state,
                                     const std::function<void(uint16_t, uint16_t)>& on_ready) {
  auto socks = bind_loopback(io);
  if (!socks) return platform::fail(proxy_io_error("SOCKS IO error: " + socks.error().text()));
  uint16_t socks_port = local_port(*socks);
  auto http = bind_loopback(io);
  if (!http) return platform::fail(proxy_io_error(http.error().text()));

  // The listeners' accept loops run on this thread (in `io`), the connections on the
  // others. Declared after the listeners, so the threads are stopped and joined before
  // those go.
  ConnectionThreads threads(std::max(2u, std::thread::hardware_concurrency()) - 1);
  PlaceConnection place = [&threads] { return threads.next(); };
  // On the way out, before the threads go: close the listeners and let their accept loops
  // finish here, since a pending accept holds a socket of one of the threads' contexts.
  struct StopOnExit {
    asio::io_context& io;
    tcp::acceptor& socks;
    tcp::acceptor& http;
    ~StopOnExit() {
      io.stop();
      error_code ignored;
      socks.close(ignored);
      http.close(ignored);
      io.restart();
      while (io.poll() > 0) {
      }
    }
  } stop_on_exit{io, *socks, *http};

  asio::co_spawn(io, run_socks_listener(*socks, state, place), asio::detached);
  state.http_port = local_port(*http);  // only the HTTP side refuses requests for its own port
  if (auto written = write_proxy_handshake_line(state.http_port, socks_port); !written) {
    return platform::fail(proxy_io_error(written.error().text()));
  }
  // The launcher waits for the line, not for the threads: the listeners' backlogs hold what
  // arrives meanwhile.
  threads.start();
  on_ready(state.http_port, socks_port);
  asio::co_spawn(io, run_http_listener(*http, std::move(state), place), asio::detached);
  run_catching(io);
  return {};
}

}  // namespace sandbox
