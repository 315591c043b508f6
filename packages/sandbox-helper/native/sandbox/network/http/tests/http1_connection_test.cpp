// The HTTP connection layer in this process, with a short first-head time limit: which
// connections the limit closes and which it leaves alone. Real sockets, 127.0.0.1 only.
// No assertion depends on how long anything takes: a kept-alive connection is checked
// after a silent connection opened later has been closed by its own limit.
#include "packages/sandbox-helper/native/sandbox/network/http/http1_connection.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "packages/sandbox-helper/native/sandbox/network/policy/network_policy_reader.hpp"
#include "packages/sandbox-helper/native/sandbox/testing/loopback.hpp"
#include "platform/testing/must.hpp"

namespace sandbox::testing {
namespace {

using platform::testing::must;

// A proxy serving HTTP on its own threads, every destination allowed.
class InProcessProxy {
 public:
  explicit InProcessProxy(std::chrono::milliseconds handshake_limit) {
    auto shared = std::make_shared<ProxyShared>();
    auto policy = load_network_policy(R"({"default":"allow"})");
    shared->matcher = must(build_policy_matcher(*policy));
    shared->log = open_decision_log(std::nullopt, "test");
    shared->handshake_limit = handshake_limit;
    shared_ = shared;
    listener_.open(tcp::v4());
    listener_.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    listener_.listen();
    port_ = listener_.local_endpoint().port();
    PlaceConnection place = [this] { return asio::make_strand(io_); };
    asio::co_spawn(io_, run_http_listener(listener_, ProxyState{"test", shared_, port_}, place),
                   asio::detached);
    for (auto& t : threads_) t = std::jthread([this] { io_.run(); });
  }
  ~InProcessProxy() {
    work_.reset();
    io_.stop();
  }
  uint16_t port() const { return port_; }

 private:
  std::shared_ptr<const ProxyShared> shared_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  tcp::acceptor listener_{io_};
  uint16_t port_ = 0;
  std::jthread threads_[2];
};

std::string get_request(uint16_t origin_port) {
  return "GET http://127.0.0.1:" + std::to_string(origin_port) + "/ HTTP/1.1\r\nHost: x\r\n\r\n";
}

// True when the peer ended the connection; false when the read failed otherwise or the
// hang guard stopped it.
bool ended_by_peer(int fd) {
  char buffer[256];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n == 0) return true;
    if (n < 0) return false;
  }
}

// One response with a 2-byte body, or what came before the connection ended.
std::string receive_response(int fd) {
  std::string head = receive_until(fd, "\r\n\r\n");
  return head + receive_exact(fd, head.empty() ? 0 : 2);
}

TEST(Http1Connection, TheFirstHeadLimitClosesSilentAndUnfinishedHeadsOnly) {
  InProcessProxy proxy(std::chrono::milliseconds(200));
  ScriptedServer origin([](platform::Fd& fd) {
    for (;;) {
      if (receive_until(fd.get(), "\r\n\r\n").empty()) return;
      send_text(fd.get(), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    }
  });

  // Served once, then idle while the others run out of time.
  platform::Fd kept = connect_loopback(proxy.port());
  send_text(kept.get(), get_request(origin.port()));
  EXPECT_TRUE(receive_response(kept.get()).ends_with("\r\n\r\nok"));

  struct Case {
    const char* name;
    std::string sent;
  };
  const Case closed[] = {
      {"nothing sent", ""},
      {"a head begun and never finished", "GET http://127.0.0.1/ HTTP/1.1\r\nHost: x"},
  };
  for (const auto& c : closed) {
    SCOPED_TRACE(c.name);
    platform::Fd silent = connect_loopback(proxy.port());
    send_text(silent.get(), c.sent);
    EXPECT_TRUE(ended_by_peer(silent.get()));
  }

  // The kept-alive connection outlived both limits and still serves.
  send_text(kept.get(), get_request(origin.port()));
  EXPECT_TRUE(receive_response(kept.get()).ends_with("\r\n\r\nok"));
}

TEST(Http1Connection, ATextAnswerEndsTheConnectionOnlyWhenTheClientAskedForThat) {
  InProcessProxy proxy(std::chrono::seconds(30));
  // An origin that refuses: the proxy answers 400 with the forwarding client's error text.
  const ClosedPort closed;
  const std::string target = "GET http://127.0.0.1:" + std::to_string(closed.port()) + "/ ";
  struct Case {
    const char* name;
    std::string request;
    bool ends;
  };
  const Case cases[] = {
      {"HTTP/1.1", target + "HTTP/1.1\r\nHost: x\r\n\r\n", false},
      {"HTTP/1.1, Connection: close", target + "HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       true},
      {"HTTP/1.0", target + "HTTP/1.0\r\nHost: x\r\n\r\n", true},
      {"HTTP/1.0, keep-alive", target + "HTTP/1.0\r\nHost: x\r\nConnection: keep-alive\r\n\r\n",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::Fd client = connect_loopback(proxy.port());
    send_text(client.get(), c.request);
    std::string head = receive_until(client.get(), "\r\n\r\n");
    ASSERT_TRUE(head.starts_with("HTTP/1.")) << head;
    EXPECT_NE(head.find(" 400 "), std::string::npos) << head;
    if (c.ends) {
      EXPECT_TRUE(ended_by_peer(client.get()));
    } else {
      // Still open: a second request is answered too.
      size_t length = std::stoul(head.substr(head.find("Content-Length: ") + 16));
      (void)receive_exact(client.get(), length);
      send_text(client.get(), c.request);
      EXPECT_TRUE(receive_until(client.get(), "\r\n\r\n").starts_with("HTTP/1."));
    }
  }
}

}  // namespace
}  // namespace sandbox::testing
