// HTTP/2 on the proxy's HTTP port, driven by Node's http2 client (h2_client.mjs), curl and
// raw frames: CONNECT streams as tunnels, plain requests, flow control and abuse.
#include <gtest/gtest.h>
#include <poll.h>

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>

#include "packages/sandbox-helper/native/sandbox/testing/proxy_under_test.hpp"
#include "platform/testing/subprocess.hpp"

namespace sandbox::testing {
namespace {

using nlohmann::json;
using namespace std::string_literals;

// Runs a scenario of the Node client against the proxy and returns what it printed.
json node_client(const ProxyProcess& proxy, const std::string& scenario, const json& args) {
  // Passes the proxy's HTTP port, the scenario name and its arguments as one JSON string. The
  // output is parsed without exceptions, so output that is not JSON yields a discarded value that
  // fails the caller's comparisons.
  auto run = platform::testing::run(
      {"node", H2_CLIENT_SCRIPT, std::to_string(proxy.http_port()), scenario, args.dump()});
  EXPECT_EQ(run.status, 0) << run.err;
  return json::parse(run.out, nullptr, false);
}

// CONNECT pseudo-headers carry only the method and authority, with no :scheme or :path.
json connect_headers(const std::string& authority) {
  return {{":method", "CONNECT"}, {":authority", authority}};
}

// A GET for path /a; the scheme defaults to http and can be set to another one to test its
// refusal.
json get_headers(const std::string& authority, const std::string& scheme = "http") {
  return {{":method", "GET"}, {":authority", authority}, {":scheme", scheme}, {":path", "/a"}};
}

std::string loopback_authority(uint16_t port) {
  return "127.0.0.1:" + std::to_string(port);
}

// A target that answers each connection only once `count` connections are open at the same
// time ("together"), or "alone" when the others never come.
class MeetingTarget {
 public:
  explicit MeetingTarget(int count)
      : server_([this, count](platform::Fd& fd) {
          // Each connection reads until the client half-closes, counts itself, wakes the others
          // and waits up to the hang guard for count arrivals; the answer says whether they all
          // met.
          std::string greeting = receive_all(fd.get());
          std::unique_lock lock(mutex_);
          ++arrived_;
          met_.notify_all();
          bool together = met_.wait_for(lock, std::chrono::seconds(kHangGuardSeconds),
                                        [&] { return arrived_ >= count; });
          // Unlocking before the send keeps one connection's write from holding back the others'
          // waits.
          lock.unlock();
          send_text(fd.get(), (together ? "together: "s : "alone: "s) + greeting);
        }) {}
  uint16_t port() const { return server_.port(); }

 private:
  std::mutex mutex_;
  std::condition_variable met_;
  int arrived_ = 0;
  // Declared after the mutex, condition and counter, so the server starts only once they exist and
  // is destroyed before them.
  ScriptedServer server_;
};

class H2Test : public ::testing::Test {
 protected:
  // A fresh proxy per test, refusing denied.localhost, as the expected block pages show.
  std::unique_ptr<ProxyProcess> proxy = start_proxy_denying("denied.localhost");

  // The record of the one decision on `host` (null when there is none or more than one).
  json record_for(const std::string& host, size_t count) const {
    json found;
    int matches = 0;
    for (const auto& record : proxy->decision_records(count)) {
      if (record["host"] == host) {
        found = record;
        ++matches;
      }
    }
    return matches == 1 ? found : json();
  }
};

TEST_F(H2Test, TunnelsTwoConnectStreamsAtOnceAndRefusesADeniedOne) {
  // The target answers only while both tunnels are open at the same time, so "together" in both
  // bodies shows the two CONNECT streams run concurrently.
  MeetingTarget target(2);
  json results = node_client(
      *proxy, "streams",
      json::array({
          {{"headers", connect_headers(loopback_authority(target.port()))}, {"send", "first"}},
          {{"headers", connect_headers(loopback_authority(target.port()))}, {"send", "second"}},
          {{"headers", connect_headers("denied.localhost:443")}},
      }));
  ASSERT_EQ(results.size(), 3u) << results;
  EXPECT_EQ(results[0], json({{"status", 200}, {"body", "together: first"}}));
  EXPECT_EQ(results[1], json({{"status", 200}, {"body", "together: second"}}));
  EXPECT_EQ(results[2]["status"], 403);
  EXPECT_EQ(results[2]["body"],
            "Blocked by sandbox network policy\nDestination: denied.localhost:443\n"
            "Reason: deny list\nMatched rule: denied.localhost\n");

  // Three decisions are expected: the deny checked here and two allows counted below.
  json denied = record_for("denied.localhost", 3);
  EXPECT_EQ(denied["protocol"], "connect") << denied;
  EXPECT_EQ(denied["decision"], "deny") << denied;
  EXPECT_EQ(denied["reason"], "deny_list") << denied;
  EXPECT_EQ(denied["matched_rule"], "denied.localhost") << denied;
  int allowed = 0;
  for (const auto& record : proxy->decision_records(3)) allowed += record["decision"] == "allow";
  EXPECT_EQ(allowed, 2);
}

TEST_F(H2Test, CarriesALargeTransferBothWaysAndHalfCloses) {
  ScriptedServer echo([](platform::Fd& fd) { send_text(fd.get(), receive_all(fd.get())); });
  json results = node_client(
      *proxy, "streams",
      json::array(
          {{{"headers", connect_headers(loopback_authority(echo.port()))}, {"pattern", 3 << 20}}}));
  ASSERT_EQ(results.size(), 1u) << results;
  EXPECT_EQ(results[0], json({{"status", 200}, {"bytes", 3 << 20}, {"echoed", true}}));
}

TEST_F(H2Test, ATargetResetResetsOnlyItsStreamAndIsReported) {
  ScriptedServer resetting([](platform::Fd& fd) {
    receive_exact(fd.get(), 2);  // only once the tunnel runs
    send_text(fd.get(), "partial");
    // The reset after partial data must fail only this stream: the second stream on the same
    // client still echoes, and the proxy logs one tunnel error.
    reset(fd);
  });
  ScriptedServer echo([](platform::Fd& fd) { send_text(fd.get(), receive_all(fd.get())); });
  json results = node_client(
      *proxy, "streams",
      json::array(
          {{{"headers", connect_headers(loopback_authority(resetting.port()))}, {"send", "go"}},
           {{"headers", connect_headers(loopback_authority(echo.port()))},
            {"send", "still served"}}}));
  ASSERT_EQ(results.size(), 2u) << results;
  EXPECT_EQ(results[0]["error"], "ERR_HTTP2_STREAM_ERROR") << results;
  EXPECT_EQ(results[1], json({{"status", 200}, {"body", "still served"}}));
  EXPECT_TRUE(proxy->wait_for_stderr(
      "sandbox: CONNECT tunnel error (session=test): proxy request error: Connection reset by "
      "peer (os error 104)\n"))
      << proxy->stderr_text();
}

// Each answer the proxy gives a stream by itself, and the record it leaves.
TEST_F(H2Test, AnswersConnectAndPlainRequestsAsOverHttp1) {
  const ClosedPort closed;
  const uint16_t refused = closed.port();
  struct Case {
    const char* name;
    json headers;
    int status;
    std::string body;  // whole, or its start when it ends with "*"
  } cases[] = {
      {"CONNECT without a port is denied on 443", connect_headers("denied.localhost"), 403,
       "Blocked by sandbox network policy\nDestination: denied.localhost:443\n*"},
      {"CONNECT with a bad port", connect_headers("[::1]:x"), 400,
       "proxy request error: invalid digit found in string"},
      {"CONNECT to a closed port", connect_headers(loopback_authority(refused)), 502,
       "Failed to connect to target: Connection refused (os error 111)"},
      {"plain request, denied", get_headers("denied.localhost:8080"), 403,
       "Blocked by sandbox network policy\nDestination: denied.localhost:8080\n*"},
      {"plain request, allowed: not forwarded over HTTP/2",
       get_headers(loopback_authority(refused)), 400, "request has unsupported HTTP version"},
      {"plain request for https", get_headers("example.com", "https"), 403,
       "Blocked by sandbox network policy\nDestination: example.com:443\n"
       "Reason: unsupported protocol\n"},
  };
  // All cases go out as streams of a single client run, and the results come back in request
  // order.
  json requests = json::array();
  for (const auto& c : cases) requests.push_back({{"headers", c.headers}});
  json results = node_client(*proxy, "streams", requests);
  ASSERT_EQ(results.size(), std::size(cases)) << results;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(results[i]["status"], c.status) << results[i];
    std::string body = results[i].value("body", "");
    // A body ending in "*" is matched as a prefix, for block pages whose later lines are not
    // checked.
    if (c.body.ends_with('*')) {
      EXPECT_TRUE(body.starts_with(c.body.substr(0, c.body.size() - 1))) << body;
    } else {
      EXPECT_EQ(body, c.body);
    }
  }
  // Only the closed-port CONNECT is expected to log a connect failure.
  EXPECT_TRUE(proxy->wait_for_stderr(
      "sandbox: CONNECT target connection failed (session=test): Connection refused"));
  // The https request is refused before any lookup, so its record has 443 for the scheme and no
  // resolved addresses.
  json https = record_for("example.com", 5);
  EXPECT_EQ(https["protocol"], "https") << https;
  EXPECT_EQ(https["port"], 443) << https;
  EXPECT_EQ(https["resolved_ips"], json::array()) << https;
  EXPECT_EQ(https["reason"], "unsupported_protocol") << https;
}

TEST_F(H2Test, CurlWithPriorKnowledgeGetsTheProxysAnswers) {
  // --http2-prior-knowledge sends the HTTP/2 preface on a cleartext connection with no upgrade,
  // which takes the proxy's preface path; the Host header names the denied host.
  auto run = platform::testing::run(
      {"curl", "-sS", "-i", "--http2-prior-knowledge", "-H", "Host: denied.localhost",
       "http://127.0.0.1:" + std::to_string(proxy->http_port()) + "/page"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.out.starts_with("HTTP/2 403 \r\ncontent-type: text/plain\r\n")) << run.out;
  EXPECT_NE(run.out.find("\r\ndate: "), std::string::npos) << run.out;
  // The block page shows port 80, the http default, since the authority carries no port.
  EXPECT_TRUE(
      run.out.ends_with("Destination: denied.localhost:80\nReason: deny list\n"
                        "Matched rule: denied.localhost\n"))
      << run.out;
}

// A target that sends `total` bytes as fast as the proxy takes them, noting how much it had
// sent when the proxy first stopped taking them for a second; and a control target that
// answers once that happened.
class FloodTarget {
 public:
  explicit FloodTarget(size_t total)
      : flood_([this, total](platform::Fd& fd) {
          // Sends in 256 KiB pieces without blocking; a poll that waits a full second without the
          // socket becoming writable counts as a stall, and only the first stall is recorded.
          std::string block(256 * 1024, 'x');
          size_t sent = 0;
          while (sent < total) {
            pollfd writable{fd.get(), POLLOUT, 0};
            if (::poll(&writable, 1, 1000) == 0) {
              note_stall(sent);
              continue;
            }
            ssize_t n = ::send(fd.get(), block.data(), std::min(block.size(), total - sent),
                               MSG_NOSIGNAL | MSG_DONTWAIT);
            // EAGAIN is retried, and any other send error, such as the proxy closing, ends the
            // flood.
            if (n < 0 && errno != EAGAIN) break;
            if (n > 0) sent += static_cast<size_t>(n);
          }
          // Noting once more at the end releases the control target even if no stall ever
          // happened.
          note_stall(sent);
        }),
        control_([this](platform::Fd& fd) {
          std::unique_lock lock(mutex_);
          // The control target answers only after the stall, so its 200 shows another stream is
          // served while this one is held back.
          stalled_.wait(lock, [&] { return stalled_at_.has_value(); });
          lock.unlock();
          send_text(fd.get(), "stalled");
        }) {}

  uint16_t port() const { return flood_.port(); }
  uint16_t control_port() const { return control_.port(); }
  // Zero while no stall has been noted.
  size_t stalled_at() {
    std::lock_guard lock(mutex_);
    return stalled_at_.value_or(0);
  }

 private:
  void note_stall(size_t sent) {
    std::lock_guard lock(mutex_);
    // Later calls keep the first value but still notify.
    if (!stalled_at_) stalled_at_ = sent;
    stalled_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable stalled_;
  std::optional<size_t> stalled_at_;
  // Declared last, so both servers start after the state they use exists.
  ScriptedServer flood_, control_;
};

TEST_F(H2Test, AClientThatDoesNotReadHoldsBackOnlyItsOwnTarget) {
  // 256 MiB dwarfs the windows and buffers on the way, so a stall below a quarter of it shows the
  // proxy stops reading the target while the client is not reading.
  constexpr size_t kTotal = 256 << 20;
  FloodTarget target(kTotal);
  json result = node_client(*proxy, "slow-reader",
                            {{"stalled", loopback_authority(target.port())},
                             {"control", loopback_authority(target.control_port())}});
  EXPECT_EQ(result["status"], 200) << result;
  // The other stream is served while this one is stalled.
  EXPECT_EQ(result["control"], json({{"status", 200}, {"body", "stalled"}}));
  // Stalled after the client's window, the proxy's send buffer and the sockets' own
  // buffers, not after the whole transfer; then everything arrives.
  EXPECT_LT(target.stalled_at(), kTotal / 4);
  EXPECT_EQ(result["bytes"], kTotal);
}

TEST_F(H2Test, RapidResetEndsOnlyThatConnection) {
  // A target whose connections the system completes and nobody accepts: CONNECT streams
  // reach it, and their tunnels start while the client is already cancelling.
  platform::Fd unaccepted(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address = loopback_address(0);
  socklen_t length = sizeof address;
  // Binding port 0 lets the system choose the port, which getsockname reads back; the backlog of
  // 4096 lets thousands of connections complete with nobody accepting them.
  ASSERT_EQ(::bind(unaccepted.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::listen(unaccepted.get(), 4096), 0);
  ::getsockname(unaccepted.get(), reinterpret_cast<sockaddr*>(&address), &length);
  const ClosedPort closed;
  json after = get_headers(loopback_authority(closed.port()));
  // Runs twice: with plain requests that fail at once, and with CONNECT streams to the unaccepted
  // target. Each run opens and resets 20000 streams and expects a GOAWAY. The request sent
  // afterwards must still get its 400.
  for (const json& reset : {after, connect_headers(loopback_authority(ntohs(address.sin_port)))}) {
    SCOPED_TRACE(reset.dump());
    json result = node_client(*proxy, "rapid-reset",
                              {{"count", 20000}, {"headers", reset}, {"after", after}});
    EXPECT_FALSE(result["goaway"].is_null()) << result;
    EXPECT_EQ(result["after"], 400) << result;
  }
}

TEST_F(H2Test, AHeaderBlockPastTheLimitEndsOnlyThatConnection) {
  const ClosedPort closed;
  json after = get_headers(loopback_authority(closed.port()));
  // A header block of 200000 bytes goes past the proxy's limit: the session fails, and the
  // follow-up request is still answered.
  json result = node_client(*proxy, "big-header", {{"size", 200000}, {"headers", after}});
  EXPECT_EQ(result["error"], "ERR_HTTP2_SESSION_ERROR") << result;
  EXPECT_EQ(result["after"], 400) << result;
}

// Raw frames: a client that floods control frames without reading the acknowledgements.
std::string frame(uint8_t type, uint8_t flags, std::string_view payload) {
  // Builds an HTTP/2 frame header: a 24-bit big-endian payload length, the type, the flags and a
  // zero stream id, as connection-level control frames use.
  std::string out;
  out += static_cast<char>(payload.size() >> 16);
  out += static_cast<char>(payload.size() >> 8);
  out += static_cast<char>(payload.size());
  out += static_cast<char>(type);
  out += static_cast<char>(flags);
  out += "\0\0\0\0"s;
  out += payload;
  return out;
}

TEST_F(H2Test, ASettingsOrPingFloodEndsOnlyThatConnection) {
  struct Case {
    const char* name;
    std::string frame;
  } cases[] = {
      {"PING", frame(6, 0, "12345678")},
      {"SETTINGS", frame(4, 0, "")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::Fd client = connect_loopback(proxy->http_port());
    // The client preface and its own empty SETTINGS, then 200000 copies of the flood frame, all
    // sent without reading the acknowledgements the proxy queues.
    std::string flood = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"s + frame(4, 0, "");
    for (int i = 0; i < 200000; ++i) flood += c.frame;
    send_text(client.get(), flood);  // stops early once the proxy has closed
    receive_all(client.get());       // ends: the proxy closed the connection
    // A fresh curl request afterwards must still get the 403 page, showing that only the flooding
    // connection was ended.
    auto run = platform::testing::run({"curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}",
                                       "--http2-prior-knowledge", "-H", "Host: denied.localhost",
                                       "http://127.0.0.1:" + std::to_string(proxy->http_port())});
    EXPECT_EQ(run.out, "403") << run.err;
  }
}

}  // namespace
}  // namespace sandbox::testing
