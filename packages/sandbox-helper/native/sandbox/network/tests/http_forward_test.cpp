/*
 * Tests the HTTP forwarding path of a proxy run as a child process, sending raw requests over
 * loopback or driving curl through it. RecordingOrigin keeps each request head the origin
 * receives, so a test can compare it with what the client sent. HttpForwardTest gives each test a
 * fresh proxy that denies denied.localhost, plus a recording origin. The curl tests use an open
 * proxy with a ScriptedServer origin that answers from what it reads.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "packages/sandbox-helper/native/sandbox/network/tests/proxy_under_test.hpp"
#include "platform/testing/subprocess.hpp"

namespace sandbox::testing {
namespace {

using namespace std::string_literals;

// An origin that keeps the head of every request it gets and answers 200 "ok".
class RecordingOrigin {
 public:
  // Only the head up to the blank line is read, so any request body is left unread. The lock lets
  // heads() copy the list while a connection is still being handled.
  RecordingOrigin()
      : server_([this](platform::Fd& fd) {
          std::string head = receive_until(fd.get(), "\r\n\r\n");
          {
            std::lock_guard lock(mutex_);
            heads_.push_back(head);
          }
          // Content-Length 2 matches "ok" exactly, so the proxy can tell where the response ends.
          // X-Origin shows the response really came from this origin.
          send_text(fd.get(), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Origin: yes\r\n\r\nok");
        }) {}

  uint16_t port() const { return server_.port(); }
  std::string authority() const { return "127.0.0.1:" + std::to_string(port()); }
  // Returns a copy taken under the lock, so callers can index it safely while connections keep
  // arriving.
  std::vector<std::string> heads() {
    std::lock_guard lock(mutex_);
    return heads_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> heads_;
  // Declared last, so it is built after mutex_ and heads_ and destroyed before them; its callback
  // captures this and uses both.
  ScriptedServer server_;
};

// Sends `raw` to the proxy's HTTP port and returns everything it answers until it closes
// (after shutting down the sending side).
std::string send_and_read(const ProxyProcess& proxy, std::string_view raw) {
  platform::Fd client = connect_loopback(proxy.http_port());
  send_text(client.get(), raw);
  // Closing the sending side tells the proxy no more requests follow, so it can close after
  // answering and receive_all returns.
  shutdown_write(client.get());
  return receive_all(client.get());
}

// Everything after the first blank line; empty when the head never ended.
std::string body_of(const std::string& response) {
  auto end = response.find("\r\n\r\n");
  return end == std::string::npos ? "" : response.substr(end + 4);
}

class HttpForwardTest : public ::testing::Test {
 protected:
  // Declared before origin, so it is built first; each test gets its own proxy and origin.
  std::unique_ptr<ProxyProcess> proxy = start_proxy_denying("denied.localhost");
  RecordingOrigin origin;
};

TEST_F(HttpForwardTest, RewritesTheHeadAsTheOriginSeesIt) {
  std::string response = send_and_read(
      *proxy,
      "GET http://" + origin.authority() +
          "/a?b=1 HTTP/1.1\r\nHost: elsewhere.example\r\nProxy-Authorization: Basic eA==\r\n"
          "Proxy-Connection: keep-alive\r\nAccept: text/a\r\nAccept: text/b\r\n"
          "X-Custom: kept\r\n\r\n");
  EXPECT_TRUE(response.starts_with("HTTP/1.1 200 OK\r\n")) << response;
  EXPECT_NE(response.find("X-Origin: yes\r\n"), std::string::npos) << response;
  ASSERT_EQ(origin.heads().size(), 1u);
  // The absolute target becomes "/a?b=1". Both Proxy-* fields are dropped, and the client's Host
  // is replaced by the target's authority, placed last. Of the two Accept lines, only the first
  // reaches the origin.
  EXPECT_EQ(origin.heads()[0], "GET /a?b=1 HTTP/1.1\r\nAccept: text/a\r\nX-Custom: kept\r\nHost: " +
                                   origin.authority() + "\r\n\r\n");
}

TEST_F(HttpForwardTest, OriginFormUsesTheHostFieldAndPipelinedRequestsAreAnsweredInOrder) {
  std::string one = "GET /first HTTP/1.1\r\nHost: " + origin.authority() + "\r\n\r\n";
  std::string two = "GET /second HTTP/1.1\r\nHost: " + origin.authority() + "\r\n\r\n";
  std::string response = send_and_read(*proxy, one + two);
  // Each 'k' is in an "ok" body (the status line and field names use no lowercase k), so a count
  // of 2 means both pipelined requests got an answer.
  EXPECT_EQ(std::count(response.begin(), response.end(), 'k'), 2) << response;
  auto heads = origin.heads();
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_TRUE(heads[0].starts_with("GET /first HTTP/1.1\r\n"));
  EXPECT_TRUE(heads[1].starts_with("GET /second HTTP/1.1\r\n"));
}

TEST_F(HttpForwardTest, RefusesWhatItCannotOrMustNotForward) {
  struct Case {
    const char* name;
    std::string request;
    std::string status_line;
    std::string body_part;
  };
  // The proxy's own address, used to check that a request aimed back at the proxy is refused
  // rather than sent to itself.
  std::string self = "127.0.0.1:" + std::to_string(proxy->http_port());
  const Case cases[] = {
      {"empty port", "GET /a HTTP/1.1\r\nHost: example.com:\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "proxy request error: cannot parse integer from empty string"},
      {"https without CONNECT", "GET https://" + origin.authority() + "/ HTTP/1.1\r\n\r\n",
       "HTTP/1.1 403 Forbidden", "Reason: unsupported protocol\n"},
      {"denied",
       "GET http://denied.localhost:" + std::to_string(origin.port()) + "/ HTTP/1.1\r\n\r\n",
       "HTTP/1.1 403 Forbidden",
       "Blocked by sandbox network policy\nDestination: denied.localhost:" +
           std::to_string(origin.port()) + "\nReason: deny list\nMatched rule: denied.localhost\n"},
      {"the proxy itself", "GET http://" + self + "/ HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "the destination is this proxy"},
      {"length and chunked",
       "POST http://" + origin.authority() +
           "/ HTTP/1.1\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request", ""},
      {"two lengths",
       "POST http://" + origin.authority() +
           "/ HTTP/1.1\r\nContent-Length: 4\r\nContent-Length: 5\r\n\r\nabcde",
       "HTTP/1.1 400 Bad Request", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string response = send_and_read(*proxy, c.request);
    EXPECT_TRUE(response.starts_with(c.status_line + "\r\n")) << response;
    EXPECT_NE(response.find("Content-Type: text/plain\r\n"), std::string::npos) << response;
    // An empty body_part is found in any body, so those cases check only the status line and the
    // content type.
    EXPECT_NE(body_of(response).find(c.body_part), std::string::npos) << response;
  }
  // No refused request may reach the origin, not even the denied one that names the origin's real
  // port.
  EXPECT_TRUE(origin.heads().empty());
}

TEST(HttpForward, StreamsLargeBodiesBothWaysThroughCurl) {
  auto proxy = start_open_proxy();
  // 32 << 20 is 33554432 bytes, sent both up and down.
  const size_t size = 32 << 20;
  // The origin counts what it gets and answers with that many bytes.
  ScriptedServer origin([](platform::Fd& fd) {
    std::string head = receive_until(fd.get(), "\r\n\r\n");
    auto at = head.find("Content-Length: ");
    // stoul stops at the CR after the digits; with no Content-Length the origin reads nothing and
    // answers with an empty body.
    size_t length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 16));
    size_t got = receive_exact(fd.get(), length).size();
    send_text(fd.get(), "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(got) + "\r\n\r\n");
    // The answer is as long as what arrived, so a download size equal to the upload size shows
    // both bodies passed whole.
    send_text(fd.get(), std::string(got, 'd'));
  });
  platform::testing::TempDir dir;
  ASSERT_TRUE(platform::write_file(dir / "upload", std::string(size, 'u')));
  auto result = platform::testing::run(
      {"curl", "-sS", "-x", "http://127.0.0.1:" + std::to_string(proxy->http_port()),
       "--data-binary", "@" + (dir / "upload").string(), "-o", (dir / "download").string(), "-w",
       "%{http_code} %{size_download}",
       "http://127.0.0.1:" + std::to_string(origin.port()) + "/upload"});
  EXPECT_EQ(result.status, 0) << result.err;
  // With size 33554432, curl's -w format prints "200 33554432".
  EXPECT_EQ(result.out, "200 " + std::to_string(size));
}

TEST(HttpForward, HandlesContinueAndHeadAsACurlUserExpects) {
  auto proxy = start_open_proxy();
  ScriptedServer origin([](platform::Fd& fd) {
    std::string head = receive_until(fd.get(), "\r\n\r\n");
    if (head.starts_with("HEAD ")) {
      // A HEAD answer claims 1000 bytes but sends none; the proxy must not wait for that body
      // before passing the head on to curl.
      send_text(fd.get(), "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
      return;
    }
    // The origin reads the 5-byte body only after sending 100 Continue, so the interim response
    // must pass through and the final one must follow it.
    send_text(fd.get(), "HTTP/1.1 100 Continue\r\n\r\n");
    std::string body = receive_exact(fd.get(), 5);
    // body.size() + 4 also counts "got ": 5 + 4 = 9 for "got hello".
    send_text(fd.get(), "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size() + 4) +
                            "\r\n\r\ngot " + body);
  });
  std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy->http_port());
  std::string url = "http://127.0.0.1:" + std::to_string(origin.port()) + "/";
  auto posted = platform::testing::run({"curl", "-sS", "-x", proxy_url, "-H",
                                        "Expect: 100-continue", "--data-binary", "hello", url});
  EXPECT_EQ(posted.status, 0) << posted.err;
  EXPECT_EQ(posted.out, "got hello");
  auto head = platform::testing::run({"curl", "-sS", "-I", "-x", proxy_url, url});
  EXPECT_EQ(head.status, 0) << head.err;
  EXPECT_NE(head.out.find("Content-Length: 1000"), std::string::npos) << head.out;
}

}  // namespace
}  // namespace sandbox::testing
