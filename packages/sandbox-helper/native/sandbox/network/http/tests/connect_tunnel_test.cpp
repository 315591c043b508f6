/*
 * End-to-end tests of tunnels through a proxy process. Each parameterized test runs once through
 * HTTP CONNECT and once through SOCKS5, with scripted loopback targets, and checks half-close,
 * close order and a large transfer. The other tests cover CONNECT alone: a reset target, an
 * unreachable target and a curl client. open_tunnel performs the handshake and returns a socket
 * whose next bytes come from the target.
 */
#include <gtest/gtest.h>

#include "packages/sandbox-helper/native/sandbox/testing/proxy_under_test.hpp"
#include "platform/testing/subprocess.hpp"

namespace sandbox::testing {
namespace {

using namespace std::string_literals;

// The ways into a tunnel to 127.0.0.1:port: an HTTP CONNECT and a SOCKS5 CONNECT.
// `early` goes out with the request, before any answer.
enum class Road { http_connect, socks5 };

platform::Fd open_tunnel(const ProxyProcess& proxy, Road road, uint16_t port,
                         std::string_view early = {}) {
  // The early bytes follow the blank line of the CONNECT head in the same write, so the proxy has
  // to pass on whatever it read past the head.
  if (road == Road::http_connect) {
    platform::Fd client = connect_loopback(proxy.http_port());
    send_text(client.get(), "CONNECT 127.0.0.1:" + std::to_string(port) +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + std::string(early));
    // Reads only up to the end of the response head; anything after it belongs to the tunnel.
    std::string head = receive_until(client.get(), "\r\n\r\n");
    EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n")) << head;
    return client;
  }
  platform::Fd client = connect_loopback(proxy.socks_port());
  // Greeting and connect request go in one write, with the port appended high byte first (8080
  // gives 0x1F then 0x90), then the early bytes.
  send_text(client.get(), "\x05\x01\x00\x05\x01\x00\x01\x7f\x00\x00\x01"s +
                              static_cast<char>(port >> 8) + static_cast<char>(port & 0xFF) +
                              std::string(early));
  // Four reply bytes are checked and eight more are read and discarded, which leaves the socket at
  // the tunnel's first byte.
  EXPECT_EQ(receive_exact(client.get(), 4), "\x05\x00\x05\x00"s);
  receive_exact(client.get(), 8);
  return client;
}

class TunnelTest : public ::testing::TestWithParam<Road> {
 protected:
  std::unique_ptr<ProxyProcess> proxy = start_open_proxy();
};

TEST_P(TunnelTest, ClientHalfCloseReachesTheTargetAndItsAnswerStillComesBack) {
  ScriptedServer target([](platform::Fd& fd) {
    std::string request = receive_all(fd.get());  // up to the client's end of stream
    send_text(fd.get(), "got " + request);
  });
  platform::Fd client = open_tunnel(*proxy, GetParam(), target.port(), "early ");
  send_text(client.get(), "request");
  // Half-closing the client is what lets the target's receive_all return; the answer must still
  // flow back over the direction that stays open.
  shutdown_write(client.get());
  EXPECT_EQ(receive_all(client.get()), "got early request");
}

TEST_P(TunnelTest, TargetClosingFirstEndsOnlyItsDirection) {
  ScriptedServer target([](platform::Fd& fd) {
    send_text(fd.get(), "banner");
    shutdown_write(fd.get());
    send_text(fd.get(), "");
    std::string rest = receive_all(fd.get());
    EXPECT_EQ(rest, "after the target's end");
  });
  platform::Fd client = open_tunnel(*proxy, GetParam(), target.port());
  EXPECT_EQ(receive_all(client.get()), "banner");
  // The client has seen the target's end, yet its own direction still carries data: the target
  // asserts this text.
  send_text(client.get(), "after the target's end");
  shutdown_write(client.get());
}

TEST_P(TunnelTest, CarriesALargeTransferIntact) {
  // 4 MiB whose bytes depend on both the position and the 4096-byte block, so a dropped, repeated
  // or reordered chunk changes the echo.
  std::string payload(4 << 20, '\0');
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 + i / 4096);
  ScriptedServer target([](platform::Fd& fd) { send_text(fd.get(), receive_all(fd.get())); });
  platform::Fd client = open_tunnel(*proxy, GetParam(), target.port());
  // Writing on a thread of its own while the main thread reads keeps both directions moving,
  // instead of writing all 4 MiB before reading anything.
  std::thread writer([&] {
    send_text(client.get(), payload);
    shutdown_write(client.get());
  });
  std::string echoed = receive_all(client.get());
  writer.join();
  EXPECT_TRUE(echoed == payload) << echoed.size();
}

INSTANTIATE_TEST_SUITE_P(Roads, TunnelTest, ::testing::Values(Road::http_connect, Road::socks5),
                         [](const auto& info) {
                           return info.param == Road::socks5 ? "Socks5" : "HttpConnect";
                         });

TEST(ConnectTunnel, ResetTargetClosesTheClientAndWritesExactlyOneLine) {
  auto proxy = start_open_proxy();
  ScriptedServer target([](platform::Fd& fd) {
    // The target waits for the four bytes of "ping", so the tunnel is already running when it
    // resets.
    receive_exact(fd.get(), 4);
    reset(fd);
  });
  platform::Fd client = open_tunnel(*proxy, Road::http_connect, target.port());
  send_text(client.get(), "ping");
  receive_all(client.get());  // ends once the proxy closes the client side
  ASSERT_TRUE(proxy->wait_for_stderr("\n"));
  EXPECT_EQ(proxy->stderr_text(),
            "sandbox: CONNECT tunnel error (session=test): proxy request error: Connection "
            "reset by peer (os error 104)\n");
}

TEST(ConnectTunnel, CurlReachesAnOriginThroughConnect) {
  auto proxy = start_open_proxy();
  ScriptedServer origin(http_origin("through connect"));
  // -p makes curl open a CONNECT tunnel through the proxy even for a plain http URL.
  auto result = platform::testing::run({"curl", "-sS", "-p", "-x",
                                        "http://127.0.0.1:" + std::to_string(proxy->http_port()),
                                        "http://127.0.0.1:" + std::to_string(origin.port()) + "/"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "through connect");
}

TEST(ConnectTunnel, UnreachableTargetGets502AndOneLine) {
  auto proxy = start_open_proxy();
  const ClosedPort closed;
  const uint16_t port = closed.port();
  platform::Fd client = connect_loopback(proxy->http_port());
  send_text(client.get(), "CONNECT 127.0.0.1:" + std::to_string(port) + " HTTP/1.1\r\n\r\n");
  std::string head = receive_until(client.get(), "\r\n\r\n");
  // The refused connection becomes a 502 whose body carries the system's error text, and the whole
  // body is read by its Content-Length.
  EXPECT_TRUE(head.starts_with("HTTP/1.1 502 Bad Gateway\r\n")) << head;
  EXPECT_NE(head.find("Content-Type: text/plain\r\n"), std::string::npos) << head;
  std::string body = "Failed to connect to target: Connection refused (os error 111)";
  EXPECT_NE(head.find("Content-Length: " + std::to_string(body.size())), std::string::npos);
  EXPECT_EQ(receive_exact(client.get(), body.size()), body);
  EXPECT_TRUE(proxy->wait_for_stderr(
      "sandbox: CONNECT target connection failed (session=test): Connection refused (os error "
      "111)\n"));
}

}  // namespace
}  // namespace sandbox::testing
