/*
 * Tests the SOCKS5 port of a proxy process from outside, with raw bytes and with curl. The cases
 * cover byte-exact answers and standard-error lines for malformed, unsupported and refused
 * requests, and a denied name that gets REP 2 and a decision record. They also cover method
 * selection with the success reply and relay, fetches by address and by name, and a flood of
 * unfinished greetings. Each test starts its own proxy. The table test runs all its cases one
 * after another against that one proxy.
 */
#include <gtest/gtest.h>

#include "packages/sandbox-helper/native/sandbox/testing/proxy_under_test.hpp"
#include "platform/testing/subprocess.hpp"

namespace sandbox::testing {
namespace {

using namespace std::string_literals;

// Big-endian, as on the wire: port 80 gives 00 50.
std::string port_bytes(uint16_t port) {
  return {static_cast<char>(port >> 8), static_cast<char>(port & 0xFF)};
}

// The request's ATYP 1 address part for 127.0.0.1:port.
std::string loopback_v4(uint16_t port) {
  // The `s` suffix is needed: as a plain literal, the text would end at the first \x00.
  return "\x01\x7f\x00\x00\x01"s + port_bytes(port);
}

class SocksTest : public ::testing::Test {
 protected:
  // A fresh proxy, started anew for each TEST_F and allowing every destination.
  std::unique_ptr<ProxyProcess> proxy = start_open_proxy();
};

struct ByteCase {
  const char* name;
  std::string sent;      // the client's bytes; then it ends its sending side
  std::string expected;  // everything the proxy answers before closing
  std::string error;     // the proxy's standard-error line
};

TEST_F(SocksTest, AnswersEachMalformedOrRefusedRequestAsRfc1928Says) {
  const std::string ok_greeting = "\x05\x01\x00"s;
  const std::string general_failure = "\x05\x00\x05\x01\x00\x01\x00\x00\x00\x00\x00\x00"s;
  const ClosedPort closed;
  // A port the test expects to refuse connections, so the case below gets REP 5 and "Connection
  // refused".
  const uint16_t refused = closed.port();
  // Greeting failures get no reply, except a greeting whose methods are all unacceptable, which
  // gets 05 FF. Once a request is readable, failure replies repeat its own ATYP, address and port
  // bytes. "Greeting cut short" announces two methods but sends one, so the read meets end of
  // file.
  const ByteCase cases[] = {
      {"version 4 greeting", "\x04\x01\x00"s, "",
       "SOCKS protocol error: unsupported SOCKS version: 4"},
      {"no methods", "\x05\x00"s, "", "SOCKS protocol error: no authentication methods"},
      {"no acceptable method", "\x05\x01\x02"s, "\x05\xff"s,
       "SOCKS protocol error: no acceptable authentication method"},
      {"greeting cut short", "\x05\x02\x00"s, "", "SOCKS IO error: early eof"},
      {"request version 4", ok_greeting + "\x04\x01\x00\x01\x7f\x00\x00\x01\x00\x50"s,
       general_failure, "SOCKS protocol error: unsupported SOCKS version in request: 4"},
      {"address type 2", ok_greeting + "\x05\x01\x00\x02\x7f\x00\x00\x01\x00\x50"s, general_failure,
       "SOCKS protocol error: unsupported address type: 2"},
      {"name not UTF-8", ok_greeting + "\x05\x01\x00\x03\x02\xff\xfe\x00\x50"s, general_failure,
       "SOCKS protocol error: invalid domain encoding"},
      {"request cut short", ok_greeting + "\x05\x01\x00\x01\x7f\x00"s, general_failure,
       "SOCKS IO error: early eof"},
      {"bind command", ok_greeting + "\x05\x02\x00"s + loopback_v4(80),
       "\x05\x00\x05\x07\x00"s + loopback_v4(80), "SOCKS protocol error: unsupported command: 2"},
      {"udp associate with a name", ok_greeting + "\x05\x03\x00\x03\x01x\x00\x35"s,
       "\x05\x00\x05\x07\x00\x03\x01x\x00\x35"s, "SOCKS protocol error: unsupported command: 3"},
      {"refused", ok_greeting + "\x05\x01\x00"s + loopback_v4(refused),
       "\x05\x00\x05\x05\x00"s + loopback_v4(refused),
       "SOCKS IO error: failed to connect to 127.0.0.1:" + std::to_string(refused) +
           ": Connection refused (os error 111)"},
      {"unspecified address", ok_greeting + "\x05\x01\x00\x01\x00\x00\x00\x00\x00\x50"s,
       "\x05\x00\x05\x04\x00\x01\x00\x00\x00\x00\x00\x50"s,
       "SOCKS IO error: failed to connect to 0.0.0.0:80: Cannot assign requested address (os "
       "error 99)"},
      {"empty name", ok_greeting + "\x05\x01\x00\x03\x00\x00\x50"s,
       "\x05\x00\x05\x04\x00\x03\x00\x00\x50"s, "SOCKS IO error: failed to connect to :80: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::Fd client = connect_loopback(proxy->socks_port());
    send_text(client.get(), c.sent);
    // Ending the sending side makes a truncated message fail with "early eof" instead of waiting.
    // receive_all then reads until the proxy closes.
    shutdown_write(client.get());
    EXPECT_EQ(receive_all(client.get()), c.expected);
    // The line is waited for, since it may be written after the client has seen the close; the
    // whole stderr is printed on failure.
    EXPECT_TRUE(proxy->wait_for_stderr("sandbox: SOCKS5 client error: " + c.error))
        << proxy->stderr_text();
  }
}

TEST(SocksPolicy, DeniedDestinationGetsRep2WithItsOwnAddressBytes) {
  // The rule is lower case and the request says LocalHost. The error line keeps the name as
  // received, while the record's url and matched rule show it lower-cased. Greeting and request go
  // in one write.
  auto proxy = start_proxy_denying("localhost");
  platform::Fd client = connect_loopback(proxy->socks_port());
  const std::string address = "\x03\x09LocalHost\x01\xbb"s;
  send_text(client.get(), "\x05\x01\x00\x05\x01\x00"s + address);
  EXPECT_EQ(receive_all(client.get()), "\x05\x00\x05\x02\x00"s + address);
  EXPECT_TRUE(proxy->wait_for_stderr(
      "sandbox: SOCKS5 client error: SOCKS policy denied: LocalHost:443 denied by policy\n"));
  auto records = proxy->decision_records(1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["url"], "socks5://localhost:443");
  EXPECT_EQ(records[0]["decision"], "deny");
  EXPECT_EQ(records[0]["reason"], "deny_list");
  EXPECT_EQ(records[0]["matched_rule"], "localhost");
}

TEST_F(SocksTest, SelectsNoAuthenticationAmongOthersAndRepliesWithTheOutgoingAddress) {
  ScriptedServer target([](platform::Fd& fd) { send_text(fd.get(), "hello"); });
  platform::Fd client = connect_loopback(proxy->socks_port());
  // Two methods offered, 2 and then 0; the selection must pick 0.
  send_text(client.get(), "\x05\x02\x02\x00"s);
  EXPECT_EQ(receive_exact(client.get(), 2), "\x05\x00"s);
  send_text(client.get(), "\x05\x01\x00"s + loopback_v4(target.port()));
  // 10 bytes: 5, 0, 0, ATYP 1, four address bytes, two port bytes.
  std::string reply = receive_exact(client.get(), 10);
  ASSERT_EQ(reply.size(), 10u);
  EXPECT_EQ(reply.substr(0, 8), "\x05\x00\x00\x01\x7f\x00\x00\x01"s);
  EXPECT_NE(reply.substr(8), "\x00\x00"s);  // the outgoing connection's own port
  // After the reply the relay carries the target's bytes, and a success writes nothing to stderr.
  EXPECT_EQ(receive_all(client.get()), "hello");
  EXPECT_EQ(proxy->stderr_text(), "");
}

TEST_F(SocksTest, CurlFetchesThroughSocks5ByAddressAndByName) {
  ScriptedServer origin(http_origin("through socks"));
  std::string url = "http://127.0.0.1:" + std::to_string(origin.port()) + "/";
  std::string named = "http://localhost:" + std::to_string(origin.port()) + "/";
  std::string proxy_address = "127.0.0.1:" + std::to_string(proxy->socks_port());
  for (const auto& argv :
       {std::vector<std::string>{"curl", "-sS", "--socks5", proxy_address, url},
        std::vector<std::string>{"curl", "-sS", "-4", "--socks5-hostname", proxy_address, named}}) {
    auto result = platform::testing::run(argv);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "through socks");
  }
}

// Connections that never finish their greeting hold nothing once their clients go, and
// do not stop the proxy from serving others meanwhile.
TEST(SocksFlood, AFloodOfUnfinishedGreetingsLeavesTheProxyServingAndHoldingNothing) {
  // Room for the 2000 client descriptors this test holds at once.
  raise_descriptor_limit();
  auto proxy = start_open_proxy();
  // The proxy's descriptor count before the flood, the level it must return to.
  size_t before = proxy->open_descriptors();
  std::vector<platform::Fd> flood;
  for (int i = 0; i < 2000; ++i) {
    flood.push_back(connect_loopback(proxy->socks_port()));
    ASSERT_TRUE(flood.back()) << i;
    // Only the version byte, so each connection waits for NMETHODS in the middle of its greeting.
    send_text(flood.back().get(), "\x05"s);
  }
  ScriptedServer origin(http_origin("still serving"));
  auto result = platform::testing::run({"curl", "-sS", "--socks5",
                                        "127.0.0.1:" + std::to_string(proxy->socks_port()),
                                        "http://127.0.0.1:" + std::to_string(origin.port()) + "/"});
  // A full fetch must still succeed while all 2000 greetings are pending.
  EXPECT_EQ(result.out, "still serving") << result.err;
  // Closing every client end; the proxy must drop each connection on its end of file, which
  // eventually polls for.
  flood.clear();
  EXPECT_TRUE(ProxyProcess::eventually([&] { return proxy->open_descriptors() <= before; }))
      << proxy->open_descriptors() << " open, " << before << " before";
}

}  // namespace
}  // namespace sandbox::testing
