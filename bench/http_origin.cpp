// A small, fast HTTP/1.1 origin on 127.0.0.1 for the plain-HTTP proxy benchmarks
// (bench/http_forward_bench.sh). Prints its port on the first line, then serves until
// killed:
//   GET /bytes/N   N bytes of "x", with a length, written 256 KiB at a time
//   any request with a body   the body read and thrown away, answered "got N"
//   anything else  200 "ok\n"
// Connections are kept alive as the client asks.
//
//   http_origin [THREADS]

#include <charconv>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "packages/sandbox-helper/native/sandbox/network/http/beast.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Size of each body write for /bytes/N, and of the buffer that request bodies are read into.
constexpr size_t kChunk = 256 * 1024;

auto with_ec(error_code& ec) {
  // Stores the error in ec instead of throwing, so every await below is followed by its own check.
  return asio::redirect_error(asio::use_awaitable, ec);
}

// The N of "/bytes/N", if the target is one.
std::optional<uint64_t> bytes_asked(std::string_view target) {
  constexpr std::string_view prefix = "/bytes/";
  if (!target.starts_with(prefix)) return std::nullopt;
  target.remove_prefix(prefix.size());
  uint64_t n = 0;
  // The number must take up the rest of the target: "/bytes/12" gives 12, while "/bytes/12x",
  // "/bytes/" and values beyond uint64_t give nullopt.
  auto [end, ec] = std::from_chars(target.data(), target.data() + target.size(), n);
  if (ec != std::errc() || end != target.data() + target.size()) return std::nullopt;
  return n;
}

// Sends the header with the length, then the body from one shared buffer of 'x'; 600 KiB goes out
// as 256, 256 and 88 KiB. Returns false on any write error so the caller drops the connection.
asio::awaitable<bool> send_bytes(tcp::socket& socket, unsigned version, bool keep_alive,
                                 uint64_t size) {
  http::response<http::empty_body> head(http::status::ok, version);
  head.content_length(size);
  head.keep_alive(keep_alive);
  http::response_serializer<http::empty_body> out(head);
  error_code ec;
  co_await http::async_write_header(socket, out, with_ec(ec));
  static const std::string chunk(kChunk, 'x');
  for (uint64_t left = size; left > 0 && !ec;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(left, kChunk));
    co_await asio::async_write(socket, asio::buffer(chunk.data(), n), with_ec(ec));
    left -= n;
  }
  co_return !ec;
}

asio::awaitable<void> serve(tcp::socket socket) {
  beast::flat_buffer buffer;
  std::vector<char> sink(kChunk);
  for (;;) {
    // A fresh parser per request; buffer outlives it, so bytes read beyond one request stay for
    // the next.
    http::request_parser<http::buffer_body> parser;
    parser.body_limit(std::numeric_limits<uint64_t>::max());
    error_code ec;
    co_await http::async_read_header(socket, buffer, parser, with_ec(ec));
    if (ec) co_return;
    uint64_t received = 0;
    while (!parser.is_done()) {
      // Each read points the body at the start of sink. What is left of size afterwards is the
      // unfilled part, so the difference is the bytes received. need_buffer only means sink filled
      // up.
      parser.get().body().data = sink.data();
      parser.get().body().size = sink.size();
      co_await http::async_read_some(socket, buffer, parser, with_ec(ec));
      if (ec == http::error::need_buffer) ec = {};
      if (ec) co_return;
      received += sink.size() - parser.get().body().size;
    }
    const auto& request = parser.get();
    bool keep_alive = request.keep_alive();
    // Only a GET streams bytes; any other method or target gets the short text answer.
    if (auto size = bytes_asked(request.target()); size && request.method() == http::verb::get) {
      if (!co_await send_bytes(socket, request.version(), keep_alive, *size)) co_return;
    } else {
      http::response<http::string_body> response(http::status::ok, request.version());
      response.set(http::field::content_type, "text/plain");
      response.body() = received > 0 ? "got " + std::to_string(received) + "\n" : "ok\n";
      response.keep_alive(keep_alive);
      response.prepare_payload();
      co_await http::async_write(socket, response, with_ec(ec));
      if (ec) co_return;
    }
    if (!keep_alive) {
      // Shutting down the send side marks the end of the response before the coroutine ends.
      socket.shutdown(tcp::socket::shutdown_send, ec);
      co_return;
    }
  }
}

asio::awaitable<void> accept_loop(tcp::acceptor& listener) {
  for (;;) {
    error_code ec;
    tcp::socket socket =
        co_await listener.async_accept(asio::make_strand(listener.get_executor()), with_ec(ec));
    if (ec) continue;
    socket.set_option(tcp::no_delay(true), ec);
    asio::co_spawn(socket.get_executor(), serve(std::move(socket)), asio::detached);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The main thread also runs io, so THREADS of 1 or 0 means that thread alone.
  unsigned threads = argc > 1 ? static_cast<unsigned>(std::stoul(argv[1])) : 2;
  asio::io_context io;
  // Port 0 lets the system choose; the port is printed and flushed so a script reading the pipe
  // gets it at once.
  tcp::acceptor listener(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  listener.listen(4096);
  std::printf("%u\n", listener.local_endpoint().port());
  std::fflush(stdout);
  asio::co_spawn(io, accept_loop(listener), asio::detached);
  std::vector<std::jthread> workers;
  for (unsigned i = 1; i < threads; ++i) workers.emplace_back([&io] { io.run(); });
  io.run();
}
