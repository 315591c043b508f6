// Names beyond ASCII between the proxy as the launcher starts it and a real client: curl
// (with libidn2) sends a name's IDNA A-label, a rule written in Unicode covers it, and the
// record shows the A-label. Where this curl sends names as they are, the A-labels it would
// send go as raw requests instead. A name sent as it is reaches the origin as its A-label.
#include <gtest/gtest.h>

#include <mutex>

#include "packages/sandbox-helper/native/sandbox/network/tests/in_process_proxy.hpp"
#include "packages/sandbox-helper/native/sandbox/testing/proxy_under_test.hpp"
#include "platform/testing/subprocess.hpp"

namespace sandbox::testing {
namespace {

bool curl_sends_a_labels() {
  auto version = platform::testing::run({"curl", "-V"});
  return version.out.find("libidn2") != std::string::npos;
}

// The status the proxy answers a request for `url` with: through curl (CONNECT when
// `tunnel`), or the raw request for `a_label` when curl would not convert the name.
std::string status_of(const ProxyProcess& proxy, bool tunnel, const std::string& url,
                      const std::string& a_label) {
  if (!curl_sends_a_labels()) {
    platform::Fd client = connect_loopback(proxy.http_port());
    send_text(client.get(),
              (tunnel ? "CONNECT " + a_label + ":9" : "GET http://" + a_label + ":9/") +
                  " HTTP/1.1\r\nHost: " + a_label + ":9\r\n\r\n");
    shutdown_write(client.get());
    return receive_all(client.get()).substr(9, 3);
  }
  std::vector<std::string> argv = {"curl", "-sS",
                                   "-o",   "/dev/null",
                                   "-w",   "%{http_code} %{http_connect}",
                                   "-x",   "http://127.0.0.1:" + std::to_string(proxy.http_port())};
  if (tunnel) argv.push_back("-p");
  argv.push_back(url);
  // curl reads a name beyond ASCII in the locale's encoding.
  platform::testing::RunOptions options;
  options.env = {{"LC_ALL", "C.UTF-8"}};
  auto run = platform::testing::run(argv, options);
  std::string codes = run.out;  // "000 403" for a refused CONNECT, "403 000" for a request
  return tunnel ? codes.substr(codes.find(' ') + 1) : codes.substr(0, codes.find(' '));
}

TEST(InternationalNames, ARuleInUnicodeCoversTheALabelClientsSend) {
  auto proxy =
      start_proxy(R"({"default":"allow","deny":["D\u00e9nied.test","*.b\u00fccher.test"]})");
  ASSERT_NE(proxy->http_port(), 0);
  EXPECT_EQ(status_of(*proxy, true, "http://d\u00e9nied.test:9/", "xn--dnied-bsa.test"), "403");
  EXPECT_EQ(status_of(*proxy, false, "http://WWW.BU\u0308CHER.test:9/", "www.xn--bcher-kva.test"),
            "403");
  // A name written in UTF-8 on the wire (NFD here) is read as its A-label too.
  platform::Fd client = connect_loopback(proxy->http_port());
  send_text(client.get(), "CONNECT de\u0301nied.test:9 HTTP/1.1\r\n\r\n");
  shutdown_write(client.get());
  EXPECT_EQ(receive_all(client.get()).substr(9, 3), "403");

  auto records = proxy->decision_records(3);
  ASSERT_EQ(records.size(), 3u);
  const std::pair<const char*, const char*> expected[] = {
      {"xn--dnied-bsa.test", "xn--dnied-bsa.test"},
      {"www.xn--bcher-kva.test", "*.xn--bcher-kva.test"},
      {"xn--dnied-bsa.test", "xn--dnied-bsa.test"},
  };
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i]["host"], expected[i].first) << records[i];
    EXPECT_EQ(records[i]["decision"], "deny") << records[i];
    EXPECT_EQ(records[i]["reason"], "deny_list") << records[i];
    EXPECT_EQ(records[i]["matched_rule"], expected[i].second) << records[i];
  }
}

// A plain request names a host beyond ASCII in UTF-8: the origin is told, in Host, the
// A-label the rules matched and the look-up asked for (an origin that picks its site by
// Host would otherwise serve a name no rule saw), with the port, whatever Host field the
// client sent. An ASCII host goes on as written.
TEST(InternationalNames, TheOriginIsToldInHostTheNameTheRulesMatched) {
  std::mutex mutex;
  std::vector<std::string> heads;
  ScriptedServer origin([&](platform::Fd& fd) {
    std::string head = receive_until(fd.get(), "\r\n\r\n");
    {
      std::lock_guard lock(mutex);
      heads.push_back(head);
    }
    send_text(fd.get(), "HTTP/1.1 204 No Content\r\n\r\n");
  });
  InProcessProxy proxy(
      R"({"default":"deny","allow":["b\u00fccher.test","*.good.test","key.test"]})",
      {{"xn--bcher-kva.test", {"127.0.0.1"}},
       {"a.good.test", {"127.0.0.1"}},
       {"key.test", {"127.0.0.1"}}});
  const std::string port = std::to_string(origin.port());
  struct Case {
    std::string host;        // in the request target, then ":" and the origin's port
    std::string host_field;  // the request's Host line, if any
    std::string told;        // the host of the Host field the origin gets
  };
  const Case cases[] = {
      {"b\u00fccher.test", "Host: b\u00fccher.test:" + port + "\r\n", "xn--bcher-kva.test"},
      {"BU\u0308CHER.test", "", "xn--bcher-kva.test"},
      {"a.good\u3002test", "Host: elsewhere.example\r\n", "a.good.test"},
      {"\u212Aey.test", "Host: \u212Aey.test:" + port + "\r\n", "key.test"},
      {"Key.Test", "Host: key.test\r\n", "Key.Test"},
      {"key.test.", "", "key.test."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    platform::Fd client = connect_loopback(proxy.http_port());
    send_text(client.get(), "GET http://" + c.host + ":" + port + "/a HTTP/1.1\r\n" + c.host_field +
                                "Connection: close\r\n\r\n");
    shutdown_write(client.get());
    std::string answer = receive_all(client.get());
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 204 No Content\r\n")) << answer;
    std::lock_guard lock(mutex);
    ASSERT_FALSE(heads.empty());
    EXPECT_EQ(heads.back(),
              "GET /a HTTP/1.1\r\nConnection: close\r\nHost: " + c.told + ":" + port + "\r\n\r\n");
    heads.clear();
  }
}

}  // namespace
}  // namespace sandbox::testing
