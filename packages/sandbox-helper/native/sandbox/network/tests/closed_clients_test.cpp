// Clients that go away before their hand-shake is done, on both ports, with the proxy in
// this process and a hand-shake time limit of an hour: the proxy must let go of each such
// connection as soon as it ends, not when the limit runs out. Nothing here depends on how
// long anything takes; a fault shows as descriptors still held when the hang guard gives up.
#include <gtest/gtest.h>

#include "packages/sandbox-helper/native/sandbox/network/tests/in_process_proxy.hpp"

namespace sandbox::testing {
namespace {

using namespace std::string_literals;

// The descriptors this process (the proxy's, and the test's own) holds right now.
size_t open_descriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

enum class Port { http, socks };
enum class End { close, reset };

struct Case {
  const char* name;
  Port port;
  std::string sent;  // before the client ends the connection
  End end;
};

TEST(ClosedClients, AClientThatEndsDuringItsHandshakeIsLetGoAtOnce) {
  raise_descriptor_limit();
  InProcessProxy proxy(R"({"default":"allow"})", {}, std::chrono::hours(1));
  const Case cases[] = {
      {"nothing, then an orderly close", Port::http, "", End::close},
      {"nothing, then a reset", Port::http, "", End::reset},
      {"the preface's first byte", Port::http, "P", End::close},
      {"the preface's first byte, then a reset", Port::http, "P", End::reset},
      {"most of the preface", Port::http, "PRI * HTTP/2.0\r\n\r\nSM\r\n", End::close},
      {"the whole preface", Port::http, "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", End::close},
      {"a head begun", Port::http, "GET http://127.0.0.1/ HTTP/1.1\r\nHo", End::close},
      {"a head begun, then a reset", Port::http, "GET http://127.0.0.1/ HT", End::reset},
      {"SOCKS: nothing", Port::socks, "", End::close},
      {"SOCKS: nothing, then a reset", Port::socks, "", End::reset},
      {"SOCKS: a greeting begun", Port::socks, "\x05"s, End::close},
      {"SOCKS: a request begun", Port::socks, "\x05\x01\x00\x05\x01"s, End::reset},
  };
  const size_t before = open_descriptors();
  auto run = [&](const Case& c) {
    platform::Fd client =
        connect_loopback(c.port == Port::http ? proxy.http_port() : proxy.socks_port());
    ASSERT_TRUE(client) << c.name;
    send_text(client.get(), c.sent);
    if (c.end == End::reset) reset(client);
  };
  for (const Case& c : cases) {
    for (int i = 0; i < 100; ++i) run(c);
  }
  EXPECT_TRUE(eventually([&] { return open_descriptors() <= before; }))
      << open_descriptors() << " open, " << before << " before";
  // Both ports still serve.
  platform::Fd socks = connect_loopback(proxy.socks_port());
  send_text(socks.get(), "\x05\x01\x00\x05\x02\x00\x01\x7f\x00\x00\x01\x00\x50"s);
  EXPECT_EQ(receive_all(socks.get()), "\x05\x00\x05\x07\x00\x01\x7f\x00\x00\x01\x00\x50"s);
  platform::Fd http = connect_loopback(proxy.http_port());
  send_text(http.get(), "GET / HTTP/1.1\r\n\r\n");
  shutdown_write(http.get());
  EXPECT_TRUE(receive_all(http.get()).starts_with("HTTP/1.1 400 Bad Request\r\n"));
}

}  // namespace
}  // namespace sandbox::testing
