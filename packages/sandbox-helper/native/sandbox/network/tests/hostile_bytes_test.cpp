// Bytes that are not UTF-8 (or not the text they claim to be) in what clients send, on
// every road: each request gets its answer, and every line of the decision log stays
// UTF-8 JSON that a strict reader accepts.
#include <gtest/gtest.h>

#include "packages/sandbox-helper/native/sandbox/network/tests/in_process_proxy.hpp"
#include "platform/testing/subprocess.hpp"
#include "platform/utf8.hpp"

namespace sandbox::testing {
namespace {

using nlohmann::json;
using namespace std::string_literals;

enum class Road { plain, connect, socks5, h2 };

struct Case {
  const char* name;
  Road road;
  std::string sent;    // the request bytes; for HTTP/2, the request's header fields as JSON
  std::string answer;  // the status (or SOCKS reply code) and, for 400, the body
  bool recorded;       // a decision is written
};

// Sends one request on its road; gives "<status> <body>" for a 400, else the status or
// "REP n".
std::string ask(const InProcessProxy& proxy, const Case& c) {
  if (c.road == Road::h2) {
    json args = json::array({{{"headers", json::parse(c.sent)}}});
    auto run = platform::testing::run(
        {"node", H2_CLIENT_SCRIPT, std::to_string(proxy.http_port()), "streams", args.dump()});
    json result = json::parse(run.out, nullptr, false);
    if (result.is_discarded() || !result.is_array()) return "node: " + run.err;
    if (!result[0]["status"].is_number()) return "stream error " + result[0].value("error", "");
    std::string status = std::to_string(result[0]["status"].get<int>());
    return status == "400" ? status + " " + result[0].value("body", "") : status;
  }
  platform::Fd client =
      connect_loopback(c.road == Road::socks5 ? proxy.socks_port() : proxy.http_port());
  send_text(client.get(), c.sent);
  shutdown_write(client.get());
  std::string got = receive_all(client.get());
  if (c.road == Road::socks5) return got.size() > 3 ? "REP " + std::to_string(got[3]) : got;
  std::string status = got.substr(9, 3);
  if (status != "400") return status;
  auto body = got.find("\r\n\r\n");
  return status + " " + (body == std::string::npos ? "" : got.substr(body + 4));
}

// A line as a test failure shows it, whatever its bytes.
std::string shown(const std::string& line) {
  return json(line).dump(-1, ' ', true, json::error_handler_t::replace);
}

std::string socks_name(const std::string& name) {
  return "\x05\x01\x00\x05\x01\x00\x03"s + static_cast<char>(name.size()) + name + "\x01\xbb"s;
}

TEST(HostileBytes, EveryDecisionLogLineIsUtf8JsonWhateverAClientSends) {
  // Every look-up fails: nothing leaves this machine, and every decision is a denial.
  InProcessProxy proxy(R"({"default":"deny"})", {});
  const std::string bad_scheme = "400 proxy request error: invalid scheme";
  const std::string h2_refused = "stream error ERR_HTTP2_STREAM_ERROR";
  const Case cases[] = {
      {"scheme FF FE", Road::plain, "GET \xff\xfe://example.test/ HTTP/1.1\r\n\r\n", bad_scheme,
       false},
      {"scheme with a stray continuation byte", Road::plain,
       "GET a\x80"
       "b://example.test/ HTTP/1.1\r\n\r\n",
       bad_scheme, false},
      {"scheme as an overlong slash", Road::plain, "GET \xc0\xaf://example.test/ HTTP/1.1\r\n\r\n",
       bad_scheme, false},
      {"scheme as a surrogate", Road::plain, "GET \xed\xa0\x80://example.test/ HTTP/1.1\r\n\r\n",
       bad_scheme, false},
      {"scheme of printable bytes that is no scheme", Road::plain,
       "GET 1h_t://example.test/ HTTP/1.1\r\n\r\n", bad_scheme, false},
      {"a scheme that is refused", Road::plain, "GET ftp://example.test/ HTTP/1.1\r\n\r\n", "403",
       true},
      {"host FF FE", Road::plain, "GET http://\xff\xfe.test/ HTTP/1.1\r\n\r\n", "403", true},
      {"user part and host not UTF-8", Road::plain,
       "GET http://\xc0\xaf@\xed\xa0\x80.test:81/ HTTP/1.1\r\n\r\n", "403", true},
      {"host field not ASCII", Road::plain, "GET / HTTP/1.1\r\nHost: \xff.test\r\n\r\n",
       "400 proxy request error: failed to convert header to a str", false},
      {"CONNECT host FF FE", Road::connect, "CONNECT \xff\xfe.test:443 HTTP/1.1\r\n\r\n", "403",
       true},
      {"CONNECT bracketed surrogate", Road::connect, "CONNECT [\xed\xa0\x80]:443 HTTP/1.1\r\n\r\n",
       "403", true},
      {"SOCKS5 name of other scripts and controls", Road::socks5,
       socks_name("\xc3\xa9\xe2\x80\xae\x01.test"), "REP 2", true},
      {"SOCKS5 name not UTF-8", Road::socks5, socks_name("\xff.test"), "REP 1", false},
      // The HTTP/2 library refuses a scheme or an authority that cannot be one: the stream
      // is reset before the proxy sees it.
      {"HTTP/2 scheme not a scheme", Road::h2,
       R"({":method":"GET",":scheme":"\u00ff\u00fe",":authority":"example.test",":path":"/"})",
       h2_refused, false},
      {"HTTP/2 scheme with a slash", Road::h2,
       R"({":method":"GET",":scheme":"a/b",":authority":"example.test",":path":"/"})", h2_refused,
       false},
      {"HTTP/2 authority not ASCII", Road::h2,
       R"({":method":"GET",":scheme":"http",":authority":"\u00ff.test",":path":"/"})", h2_refused,
       false},
      {"HTTP/2 CONNECT authority not ASCII", Road::h2,
       R"({":method":"CONNECT",":authority":"\u00ff\u00fe.test:443"})", h2_refused, false},
  };
  auto log_lines = [&proxy] {
    std::vector<std::string> lines;
    std::string text = platform::read_file(proxy.decision_log_path()).value_or("");
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
    return lines;
  };
  size_t records = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ask(proxy, c), c.answer);
    if (c.recorded) ++records;
    EXPECT_TRUE(eventually([&] { return log_lines().size() >= records; }));
    EXPECT_EQ(log_lines().size(), records);
  }
  for (const std::string& line : log_lines()) {
    EXPECT_TRUE(platform::is_utf8(line)) << shown(line);
    json record = json::parse(line, nullptr, false);  // strict: ill-formed UTF-8 is an error
    ASSERT_FALSE(record.is_discarded()) << shown(line);
    EXPECT_EQ(record["decision"], "deny");
  }
}

}  // namespace
}  // namespace sandbox::testing
