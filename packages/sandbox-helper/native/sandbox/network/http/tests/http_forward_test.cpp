#include <gtest/gtest.h>

#include <cerrno>
#include <charconv>
#include <map>
#include <mutex>
#include <optional>

#include "packages/sandbox-helper/native/sandbox/testing/proxy_under_test.hpp"
#include "platform/testing/subprocess.hpp"

namespace sandbox::testing {
namespace {

using namespace std::string_literals;

// An origin that keeps the head of every request it gets and answers 200 with the
// request's target as the body.
class RecordingOrigin {
 public:
  RecordingOrigin()
      : server_([this](platform::Fd& fd) {
          std::string head = receive_until(fd.get(), "\r\n\r\n");
          {
            std::lock_guard lock(mutex_);
            heads_.push_back(head);
          }
          auto start = head.find(' ') + 1;
          std::string target = head.substr(start, head.find(' ', start) - start);
          send_text(fd.get(),
                    "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(target.size()) +
                        "\r\nX-Origin: yes\r\n\r\n" + target);
        }) {}

  uint16_t port() const { return server_.port(); }
  std::string authority() const { return "127.0.0.1:" + std::to_string(port()); }
  std::vector<std::string> heads() {
    std::lock_guard lock(mutex_);
    return heads_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> heads_;
  ScriptedServer server_;
};

// Sends `raw` to the proxy's HTTP port and returns everything it answers until it closes
// (after shutting down the sending side).
std::string send_and_read(const ProxyProcess& proxy, std::string_view raw) {
  platform::Fd client = connect_loopback(proxy.http_port());
  send_text(client.get(), raw);
  shutdown_write(client.get());
  return receive_all(client.get());
}

std::string body_of(const std::string& response) {
  auto end = response.find("\r\n\r\n");
  return end == std::string::npos ? "" : response.substr(end + 4);
}

class HttpForwardTest : public ::testing::Test {
 protected:
  // The decision records, one line each.
  std::vector<std::string> decision_records() const {
    std::vector<std::string> lines;
    std::string text = platform::read_file(log_path).value_or("");
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
    return lines;
  }

  platform::testing::TempDir dir;
  std::string log_path = (dir / "decisions.jsonl").string();
  std::unique_ptr<ProxyProcess> proxy = start_proxy(
      R"({"default":"allow","deny":["denied.localhost"],"logging":{"decisionLogPath":")" +
      log_path + R"("}})");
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
  EXPECT_EQ(origin.heads()[0], "GET /a?b=1 HTTP/1.1\r\nAccept: text/a\r\nX-Custom: kept\r\nHost: " +
                                   origin.authority() + "\r\n\r\n");
}

TEST_F(HttpForwardTest, OriginFormUsesTheHostFieldAndPipelinedRequestsAreAnsweredInOrder) {
  std::string one = "GET /first HTTP/1.1\r\nHost: " + origin.authority() + "\r\n\r\n";
  std::string two = "GET /second HTTP/1.1\r\nHost: " + origin.authority() + "\r\n\r\n";
  // Both in one write.
  std::string response = send_and_read(*proxy, one + two);
  auto first = response.find("\r\n\r\n/first");
  auto second = response.find("HTTP/1.1 200 OK\r\n", first);
  EXPECT_TRUE(response.starts_with("HTTP/1.1 200 OK\r\n")) << response;
  ASSERT_NE(first, std::string::npos) << response;
  ASSERT_NE(second, std::string::npos) << response;
  EXPECT_TRUE(response.ends_with("\r\n\r\n/second")) << response;
  auto heads = origin.heads();
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_TRUE(heads[0].starts_with("GET /first HTTP/1.1\r\n"));
  EXPECT_TRUE(heads[1].starts_with("GET /second HTTP/1.1\r\n"));
  // One decision each, written before its answer.
  auto records = decision_records();
  ASSERT_EQ(records.size(), 2u);
  for (const auto& record : records) {
    EXPECT_NE(record.find("\"port\":" + std::to_string(origin.port()) +
                          ",\"protocol\":\"http\",\"resolved_ips\":["),
              std::string::npos)
        << record;
    EXPECT_NE(record.find("\"decision\":\"allow\""), std::string::npos) << record;
  }
}

TEST_F(HttpForwardTest, RefusesWhatItCannotOrMustNotForward) {
  struct Case {
    const char* name;
    std::string request;
    std::string status_line;
    std::string body_part;
  };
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
      {"two codings, then a length",
       "POST http://" + origin.authority() +
           "/ HTTP/1.1\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n"
           "Content-Length: 5\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request", ""},
      {"chunked, then another coding",
       "POST http://" + origin.authority() +
           "/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n"
           "0\r\n\r\n",
       "HTTP/1.1 400 Bad Request", ""},
      {"a coding, then a length",
       "POST http://" + origin.authority() +
           "/ HTTP/1.1\r\nTransfer-Encoding: gzip\r\nContent-Length: 5\r\n\r\nhello",
       "HTTP/1.1 400 Bad Request", "ambiguous message framing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string response = send_and_read(*proxy, c.request);
    EXPECT_TRUE(response.starts_with(c.status_line + "\r\n")) << response;
    EXPECT_NE(response.find("Content-Type: text/plain\r\n"), std::string::npos) << response;
    EXPECT_NE(body_of(response).find(c.body_part), std::string::npos) << response;
  }
  EXPECT_TRUE(origin.heads().empty());
}

// A chunked body decoded: its bytes and whatever follows the last chunk, or nothing when
// the bytes are not a complete chunked body.
struct Dechunked {
  std::string body;
  std::string after;
};

std::optional<Dechunked> dechunk(std::string_view bytes) {
  Dechunked out;
  for (;;) {
    size_t line_end = bytes.find("\r\n");
    if (line_end == std::string_view::npos) return std::nullopt;
    size_t size = 0;
    auto [end, ec] = std::from_chars(bytes.data(), bytes.data() + line_end, size, 16);
    if (ec != std::errc() || end != bytes.data() + line_end) return std::nullopt;
    bytes.remove_prefix(line_end + 2);
    if (size == 0) {
      if (!bytes.starts_with("\r\n")) return std::nullopt;
      out.after = bytes.substr(2);
      return out;
    }
    if (bytes.size() < size + 2 || bytes.substr(size, 2) != "\r\n") return std::nullopt;
    out.body += bytes.substr(0, size);
    bytes.remove_prefix(size + 2);
  }
}

// Repeated Transfer-Encoding fields: the body is framed by all of them together, so the
// head that goes on lists them all, on both sides. A head that says "gzip" over a body
// sent without its chunk framing would make the body's bytes read as a message of their own.
TEST(HttpForward, RepeatedTransferEncodingGoesOnAsTheFramingTheBytesHave) {
  const std::string chunked_hello = "5\r\nhello\r\n0\r\n\r\n";
  std::mutex mutex;
  std::string origin_got;
  ScriptedServer origin([&](platform::Fd& fd) {
    std::string head = receive_until(fd.get(), "\r\n\r\n");
    std::string body = receive_until(fd.get(), "\r\n0\r\n\r\n");
    {
      std::lock_guard lock(mutex);
      origin_got = head + body;
    }
    send_text(fd.get(),
              "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n"
              "Connection: close\r\n\r\n" +
                  chunked_hello);
  });
  auto proxy = start_open_proxy();
  std::string response = send_and_read(
      *proxy, "POST http://127.0.0.1:" + std::to_string(origin.port()) +
                  "/ HTTP/1.1\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n"
                  "Connection: close\r\n\r\n" +
                  chunked_hello);

  std::lock_guard lock(mutex);
  for (const std::string* message : {&origin_got, &response}) {
    SCOPED_TRACE(*message);
    size_t head_end = message->find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos);
    std::string head = message->substr(0, head_end + 2);
    EXPECT_NE(head.find("\r\nTransfer-Encoding: gzip, chunked\r\n"), std::string::npos);
    EXPECT_EQ(head.find("Transfer-Encoding", head.find("Transfer-Encoding") + 1),
              std::string::npos);
    auto body = dechunk(std::string_view(*message).substr(head_end + 4));
    ASSERT_TRUE(body);
    EXPECT_EQ(body->body, "hello");
    EXPECT_EQ(body->after, "");
  }
}

// A request whose Transfer-Encoding ends in chunked goes on only when the proxy's parser
// reads its body as chunked too, and chunked is named once. Otherwise the origin would wait
// for a chunked body that never comes while the client's body is read as its next request.
// The origin gets exactly the head and the chunked body, or nothing at all.
TEST(HttpForward, ATransferEncodingListGoesOnOnlyAsTheParserReadsIt) {
  std::mutex mutex;
  std::vector<std::string> origin_got;
  ScriptedServer origin([&](platform::Fd& fd) {
    std::string head = receive_until(fd.get(), "\r\n\r\n");
    std::string body = receive_until(fd.get(), "\r\n0\r\n\r\n");
    {
      std::lock_guard lock(mutex);
      origin_got.push_back(head + body);
    }
    send_text(fd.get(), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  });
  auto proxy = start_open_proxy();
  const std::string authority = "127.0.0.1:" + std::to_string(origin.port());
  const std::string body = "5\r\nhello\r\n0\r\n\r\n";
  struct Case {
    std::string fields;      // the request's Transfer-Encoding lines
    std::string goes_on_as;  // the one field the origin gets; empty: refused
  };
  const Case cases[] = {
      {"Transfer-Encoding: chunked\r\n", "chunked"},
      {"Transfer-Encoding: gzip, chunked\r\n", "gzip, chunked"},
      {"Transfer-Encoding: Gzip,,CHUNKED \r\n", "Gzip,,CHUNKED"},
      {"Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", "gzip, chunked"},
      {"Transfer-Encoding: gzip;q=1, chunked\r\n", ""},
      {"Transfer-Encoding: x;a=b, chunked\r\n", ""},
      {"Transfer-Encoding: deflate;, chunked\r\n", ""},
      {"Transfer-Encoding: chunked, chunked\r\n", ""},
      {"Transfer-Encoding: chunked, identity, chunked\r\n", ""},
      {"Transfer-Encoding: chunked;x=1, chunked\r\n", ""},
      {"Transfer-Encoding: g\xC3\xA9zip, chunked\r\n", ""},
      {"Transfer-Encoding: gzip;q=1\r\nTransfer-Encoding: chunked\r\n", ""},
  };
  size_t forwarded = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields);
    std::string response =
        send_and_read(*proxy, "POST http://" + authority + "/ HTTP/1.1\r\nConnection: close\r\n" +
                                  c.fields + "\r\n" + body);
    std::lock_guard lock(mutex);
    if (c.goes_on_as.empty()) {
      EXPECT_TRUE(response.starts_with("HTTP/1.1 400 Bad Request\r\n")) << response;
      EXPECT_TRUE(body_of(response).starts_with("proxy request error: ambiguous message framing: "))
          << response;
      EXPECT_EQ(origin_got.size(), forwarded);
      continue;
    }
    EXPECT_TRUE(response.starts_with("HTTP/1.1 200 OK\r\n")) << response;
    EXPECT_EQ(body_of(response), "ok");
    ASSERT_EQ(origin_got.size(), ++forwarded);
    const std::string head =
        "POST / HTTP/1.1\r\nConnection: close\r\nTransfer-Encoding: " + c.goes_on_as +
        "\r\nHost: " + authority + "\r\n\r\n";
    std::string_view got = origin_got.back();
    EXPECT_TRUE(got.starts_with(head)) << got;
    auto body_got = dechunk(got.substr(std::min(head.size(), got.size())));
    ASSERT_TRUE(body_got) << got;
    EXPECT_EQ(body_got->body, "hello");
    EXPECT_EQ(body_got->after, "");
  }
}

// A response whose length two parties could read differently is not passed on: the
// origin's fault, answered as a bad gateway, whichever field comes first.
TEST(HttpForward, AResponseFramedTwoWaysIsABadGateway) {
  auto proxy = start_open_proxy();
  struct Case {
    std::string fields;  // the response's framing lines
    std::string body;    // the answer's body after "error reading the response: "
  };
  const std::string both = "ambiguous message framing: both Content-Length and Transfer-Encoding";
  const Case cases[] = {
      {"Transfer-Encoding: gzip\r\nContent-Length: 5\r\n", both},
      {"Content-Length: 5\r\nTransfer-Encoding: gzip\r\n", "bad Transfer-Encoding"},
      {"Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", "bad Transfer-Encoding"},
      {"Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", "bad Content-Length"},
      {"Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", "bad Transfer-Encoding"},
      {"Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n", "bad Transfer-Encoding"},
      {"Transfer-Encoding: chunked, chunked\r\n",
       "ambiguous message framing: a Transfer-Encoding read two ways"},
      {"Content-Length: 5\r\nContent-Length: 6\r\n", "bad Content-Length"},
      {"Content-Length: 5, 6\r\n", "bad Content-Length"},
      {"Content-Length: five\r\n", "bad Content-Length"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields);
    ScriptedServer origin([&](platform::Fd& fd) {
      receive_until(fd.get(), "\r\n\r\n");
      send_text(fd.get(), "HTTP/1.1 200 OK\r\n" + c.fields + "\r\n5\r\nhello\r\n0\r\n\r\n");
    });
    std::string response = send_and_read(
        *proxy, "GET http://127.0.0.1:" + std::to_string(origin.port()) + "/ HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(response.starts_with("HTTP/1.1 502 Bad Gateway\r\n")) << response;
    EXPECT_NE(response.find("Content-Type: text/plain\r\n"), std::string::npos) << response;
    EXPECT_EQ(body_of(response), "error reading the response: " + c.body);
  }
}

// A response goes on with its body framed as its head says, and only when every reader of
// that head frames it alike: the proxy's parser, the head that goes on and a client that
// takes the list's last element as it stands. Otherwise it is a bad gateway: a list the
// parser reads to the connection's end while a client reads it as chunked would hand the
// client what the origin sent after the last chunk as the answer to its next request.
// The client pipelines two requests; the origin sends a message of its own behind each body.
TEST(HttpForward, AResponseBodyGoesOnFramedAsItsHeadSays) {
  auto proxy = start_open_proxy();
  struct Case {
    std::string fields;  // the response's Transfer-Encoding lines
    bool passes;
  };
  const Case cases[] = {
      {"Transfer-Encoding: chunked\r\n", true},
      {"Transfer-Encoding: Chunked\r\n", true},
      {"Transfer-Encoding: gzip, chunked\r\n", true},
      {"Transfer-Encoding:gzip ,\tCHUNKED \r\n", true},
      {"Transfer-Encoding: gzip,,chunked\r\n", true},
      {"Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", true},
      {"Transfer-Encoding: chunked, chunked\r\n", false},
      {"Transfer-Encoding: chunked, identity, chunked\r\n", false},
      {"Transfer-Encoding: gzip;q=1\r\nTransfer-Encoding: chunked\r\n", false},
      // One field that the parser reads to the connection's end, a client as chunked.
      {"Transfer-Encoding: gzip;q=1, chunked\r\n", false},
      {"Transfer-Encoding: \"gzip\", chunked\r\n", false},
      {"Transfer-Encoding: gzip/1, chunked\r\n", false},
      {"Transfer-Encoding: gzip@, chunked\r\n", false},
      {"Transfer-Encoding: g\xC3\xA9zip, chunked\r\n", false},
      // One field that the parser reads as chunked, a client otherwise.
      {"Transfer-Encoding: gzip, chunked;x=1\r\n", false},
      {"Transfer-Encoding: gzip, chunked x\r\n", false},
      {"Transfer-Encoding: chunked;x=1, chunked\r\n", false},
  };
  const std::string chunked_hello = "5\r\nhello\r\n0\r\n\r\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields);
    ScriptedServer origin([&](platform::Fd& fd) {
      receive_until(fd.get(), "\r\n\r\n");
      send_text(fd.get(), "HTTP/1.1 200 OK\r\n" + c.fields + "\r\n" + chunked_hello +
                              "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nsmuggled");
    });
    const std::string request_line =
        "GET http://127.0.0.1:" + std::to_string(origin.port()) + "/ HTTP/1.1\r\n";
    std::string response =
        send_and_read(*proxy, request_line + "\r\n" + request_line + "Connection: close\r\n\r\n");
    EXPECT_EQ(response.find("smuggled"), std::string::npos) << response;
    if (!c.passes) {
      EXPECT_TRUE(response.starts_with("HTTP/1.1 502 Bad Gateway\r\n")) << response;
      EXPECT_EQ(body_of(response),
                "error reading the response: ambiguous message framing: a Transfer-Encoding "
                "read two ways");
      continue;
    }
    // Both answers, each its head and the chunked body, and nothing after.
    std::string rest = response;
    for (int answer = 0; answer < 2; ++answer) {
      EXPECT_TRUE(rest.starts_with("HTTP/1.1 200 OK\r\n")) << response;
      auto body = dechunk(body_of(rest));
      ASSERT_TRUE(body) << response;
      EXPECT_EQ(body->body, "hello");
      rest = body->after;
    }
    EXPECT_EQ(rest, "") << response;
  }
}

// Every failure to read the origin's response head is the origin's fault, a bad gateway:
// a head the proxy cannot read, or one the origin ends early. A client's own malformed
// request keeps its 400, also when its body breaks off while the origin waits for it.
TEST(HttpForward, AnOriginsHeadThatCannotBeReadIsABadGateway) {
  auto proxy = start_open_proxy();
  struct Case {
    std::string head;    // what the origin sends before it closes
    std::string error;   // the answer's body after "error reading the response: "
    bool reset = false;  // it resets instead
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding : chunked\r\n\r\n0\r\n\r\n", "bad field"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chun\0ked\r\n\r\n0\r\n\r\n"s, "bad value"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: \vchunked\r\n\r\n0\r\n\r\n", "bad value"},
      {"HTTP/1.1 200 OK\r\nX-A\x01: b\r\nContent-Length: 0\r\n\r\n", "bad field"},
      {"HTTP/1.1 200 OK\nContent-Length: 0\n\n", "bad reason"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 0\n\r\n", "bad value"},
      {"HTTP/1.1 2000 OK\r\nContent-Length: 0\r\n\r\n", "bad status"},
      {"HTTX/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "bad version"},
      {"HTTP/1.1 200 OK\r\nContent-Le", "partial message"},
      {"", "end of stream"},
      {"HTTP/1.1 200 OK\r\n", "Connection reset by peer (os error 104)", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    ScriptedServer origin([&](platform::Fd& fd) {
      receive_until(fd.get(), "\r\n\r\n");
      send_text(fd.get(), c.head);
      if (c.reset) reset(fd);
    });
    std::string response = send_and_read(
        *proxy, "GET http://127.0.0.1:" + std::to_string(origin.port()) + "/ HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(response.starts_with("HTTP/1.1 502 Bad Gateway\r\n")) << response;
    EXPECT_NE(response.find("Content-Type: text/plain\r\n"), std::string::npos) << response;
    EXPECT_EQ(body_of(response), "error reading the response: " + c.error);
  }

  // The origin reads the head and waits for the body, which is not chunked as it says.
  ScriptedServer origin([&](platform::Fd& fd) {
    receive_until(fd.get(), "\r\n\r\n");
    receive_all(fd.get());
  });
  std::string response =
      send_and_read(*proxy, "POST http://127.0.0.1:" + std::to_string(origin.port()) +
                                "/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n");
  EXPECT_TRUE(response.starts_with("HTTP/1.1 400 Bad Request\r\n")) << response;
  EXPECT_EQ(body_of(response), "proxy request error: error reading the request body: bad chunk");
}

// What a client reads until the connection ends, and whether it ended with a reset.
struct Received {
  std::string bytes;
  bool reset = false;
};

Received receive_until_end(int fd) {
  Received received;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      received.bytes.append(buffer, static_cast<size_t>(n));
      continue;
    }
    received.reset = n < 0 && errno == ECONNRESET;
    return received;
  }
}

// An origin failing before its response head is answered with the error: 400 where the
// connection fails (as the forwarding client answers), 502 where the origin closes before
// its head. Once the head has gone out nothing more can be answered: the client gets what
// the origin sent, then a reset, so that not even a body delimited by the connection's end
// reads as whole.
TEST(HttpForward, AnOriginFailureIsAnsweredOnlyBeforeTheResponseHead) {
  auto proxy = start_open_proxy();
  struct Case {
    const char* name;
    ScriptedServer::Script origin;  // none: nothing listens
    std::string starts_with;
    std::string ends_with;
    bool reset;
  };
  auto after_head = [](std::string sent, bool reset_it) -> ScriptedServer::Script {
    return [sent, reset_it](platform::Fd& fd) {
      receive_until(fd.get(), "\r\n\r\n");
      send_text(fd.get(), sent);
      if (reset_it) reset(fd);
    };
  };
  const Case cases[] = {
      {"nothing listens", nullptr, "HTTP/1.1 400 Bad Request\r\n",
       "\r\n\r\nerror trying to connect: Connection refused (os error 111)", false},
      {"closes without an answer", after_head("", false), "HTTP/1.1 502 Bad Gateway\r\n",
       "\r\n\r\nerror reading the response: end of stream", false},
      {"closes inside a body of known length",
       after_head("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabcd", false),
       "HTTP/1.1 200 OK\r\n", "\r\n\r\nabcd", true},
      {"resets inside a body that ends with the connection",
       after_head("HTTP/1.1 200 OK\r\n\r\nabcd", true), "HTTP/1.1 200 OK\r\n", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<ScriptedServer> origin;
    if (c.origin) origin.emplace(c.origin);
    const ClosedPort closed;
    uint16_t port = origin ? origin->port() : closed.port();
    platform::Fd client = connect_loopback(proxy->http_port());
    send_text(client.get(),
              "GET http://127.0.0.1:" + std::to_string(port) + "/ HTTP/1.1\r\nHost: x\r\n\r\n");
    shutdown_write(client.get());
    Received received = receive_until_end(client.get());
    EXPECT_TRUE(received.bytes.starts_with(c.starts_with)) << received.bytes;
    EXPECT_TRUE(received.bytes.ends_with(c.ends_with)) << received.bytes;
    EXPECT_EQ(received.reset, c.reset) << received.bytes;
    // One answer only: no error answer follows a head that went out.
    EXPECT_EQ(received.bytes.find("HTTP/1.1", 1), std::string::npos) << received.bytes;
  }
}

// The size of a chunked body read to its end (no trailer fields).
size_t receive_chunked(int fd) {
  size_t total = 0;
  for (;;) {
    size_t size = std::stoul(receive_until(fd, "\r\n"), nullptr, 16);
    if (size > 0) total += receive_exact(fd, size).size();
    receive_until(fd, "\r\n");
    if (size == 0) return total;
  }
}

// Bodies are relayed as they come, framed by a length or chunked (a chunk boundary split
// across reads must not end the body early). The origin counts what it gets and answers
// with that many bytes, framed as the request was.
TEST(HttpForward, StreamsLargeBodiesBothWaysThroughCurl) {
  auto proxy = start_open_proxy();
  const size_t size = 32 << 20;
  ScriptedServer origin([](platform::Fd& fd) {
    std::string head = receive_until(fd.get(), "\r\n\r\n");
    if (head.find("Transfer-Encoding: chunked\r\n") != std::string::npos) {
      size_t got = receive_chunked(fd.get());
      send_text(fd.get(), "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
      const std::string piece(100000, 'd');  // not a multiple of any read size
      for (size_t sent = 0; sent < got; sent += piece.size()) {
        size_t n = std::min(piece.size(), got - sent);
        char hex[16];
        auto end = std::to_chars(hex, hex + sizeof hex, n, 16).ptr;
        send_text(fd.get(), std::string(hex, end) + "\r\n" + piece.substr(0, n) + "\r\n");
      }
      send_text(fd.get(), "0\r\n\r\n");
      return;
    }
    auto at = head.find("Content-Length: ");
    size_t length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 16));
    size_t got = receive_exact(fd.get(), length).size();
    send_text(fd.get(), "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(got) + "\r\n\r\n");
    send_text(fd.get(), std::string(got, 'd'));
  });
  platform::testing::TempDir dir;
  ASSERT_TRUE(platform::write_file(dir / "upload", std::string(size, 'u')));
  for (std::string framing : {"Content-Length", "Transfer-Encoding: chunked"}) {
    SCOPED_TRACE(framing);
    std::vector<std::string> argv = {
        "curl",
        "-sS",
        "-x",
        "http://127.0.0.1:" + std::to_string(proxy->http_port()),
        "--data-binary",
        "@" + (dir / "upload").string(),
        "-o",
        (dir / "download").string(),
        "-w",
        "%{http_code} %{size_download}",
        "http://127.0.0.1:" + std::to_string(origin.port()) + "/upload"};
    if (framing != "Content-Length") argv.insert(argv.begin() + 1, {"-H", framing});
    auto result = platform::testing::run(argv);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "200 " + std::to_string(size));
  }
}

TEST(HttpForward, HandlesContinueAndHeadAsACurlUserExpects) {
  auto proxy = start_open_proxy();
  ScriptedServer origin([](platform::Fd& fd) {
    std::string head = receive_until(fd.get(), "\r\n\r\n");
    if (head.starts_with("HEAD ")) {
      send_text(fd.get(), "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
      return;
    }
    send_text(fd.get(), "HTTP/1.1 100 Continue\r\n\r\n");
    std::string body = receive_exact(fd.get(), 5);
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

// The origin of the bodiless answers: a head alone for the paths below (all but one naming
// a chunked body they do not send), 200 with the path as its body for any other path.
void answer_by_path(platform::Fd& fd) {
  static const std::map<std::string, std::string> heads = {
      {"/head", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"},
      {"/304", "HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n"},
      {"/204", "HTTP/1.1 204 No Content\r\nTransfer-Encoding: chunked\r\n\r\n"},
      {"/unframed", "HTTP/1.1 200 OK\r\n\r\n"},
  };
  std::string head = receive_until(fd.get(), "\r\n\r\n");
  auto start = head.find(' ') + 1;
  std::string path = head.substr(start, head.find(' ', start) - start);
  if (auto it = heads.find(path); it != heads.end()) {
    send_text(fd.get(), it->second);
    return;
  }
  send_text(fd.get(), "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(path.size()) +
                          "\r\n\r\n" + path);
}

// The answer to a HEAD, a 204 and a 304 ends with its head, whatever framing the head
// names; the next answer on the connection follows it directly.
TEST(HttpForward, AnAnswerWithoutABodyEndsWithItsHead) {
  auto proxy = start_open_proxy();
  ScriptedServer origin(answer_by_path);
  const std::string url = "http://127.0.0.1:" + std::to_string(origin.port());
  struct Case {
    std::string request_line;
    std::string status_line;
  };
  const Case cases[] = {
      {"HEAD " + url + "/head", "HTTP/1.1 200 OK"},
      {"GET " + url + "/304", "HTTP/1.1 304 Not Modified"},
      {"GET " + url + "/204", "HTTP/1.1 204 No Content"},
      {"HEAD " + url + "/unframed", "HTTP/1.1 200 OK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request_line);
    std::string response =
        send_and_read(*proxy, c.request_line + " HTTP/1.1\r\nHost: x\r\n\r\nGET " + url +
                                  "/next HTTP/1.1\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(response.starts_with(c.status_line + "\r\n")) << response;
    EXPECT_TRUE(body_of(response).starts_with("HTTP/1.1 200 OK\r\n")) << response;
    EXPECT_TRUE(response.ends_with("\r\n\r\n/next")) << response;
  }
  // Node's client keeps the connection and reads every answer by its own rules. Not after a
  // 204 naming chunked framing: Debian 12's Node (18) then waits for a body itself.
  const char* client = R"(
    import http from 'node:http';
    const [proxyPort, origin, ...requests] = process.argv.slice(1);
    const agent = new http.Agent({keepAlive: true, maxSockets: 1});
    const results = [];
    for (const request of requests) {
      const [method, path] = request.split(' ');
      results.push(await new Promise((resolve) => {
        const options = {host: '127.0.0.1', port: proxyPort, method, path: origin + path, agent};
        const req = http.request(options, (res) => {
          let body = '';
          res.setEncoding('latin1');
          res.on('data', (c) => { body += c; });
          res.on('end', () => resolve(`${res.statusCode} ${body} reused=${req.reusedSocket}`));
        });
        req.on('error', (e) => resolve(e.code ?? String(e)));
        req.end();
      }));
    }
    agent.destroy();
    console.log(JSON.stringify(results));
  )";
  auto run = platform::testing::run({"node", "--input-type=module", "-e", client,
                                     std::to_string(proxy->http_port()), url, "HEAD /head",
                                     "GET /a", "GET /304", "GET /b"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            R"(["200  reused=false","200 /a reused=true","304  reused=true","200 /b reused=true"])"
            "\n");
}

// One answer that a Content-Length frames, or what came before the connection ended.
std::string receive_framed(int fd) {
  std::string head = receive_until(fd, "\r\n\r\n");
  auto at = head.find("Content-Length: ");
  if (at == std::string::npos) return head;
  return head + receive_exact(fd, std::stoul(head.substr(at + 16)));
}

// After a protocol switch the client asked for, both connections are joined, and bytes the
// client sent right behind its request head reach the origin first.
TEST(HttpForward, ASwitchOfProtocolsTheClientAskedForJoinsClientAndOrigin) {
  auto proxy = start_open_proxy();
  ScriptedServer origin([](platform::Fd& fd) {
    receive_until(fd.get(), "\r\n\r\n");
    send_text(fd.get(),
              "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\n"
              "Upgrade: echo\r\n\r\n");
    send_text(fd.get(), "got " + receive_all(fd.get()));
  });
  const std::string asks[] = {
      "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n",
      "Connection: keep-alive,\tupgrade \r\nUpgrade: echo\r\n",
      "Connection: keep-alive\r\nUpgrade: echo\r\nConnection: UPGRADE\r\n",
  };
  for (const auto& fields : asks) {
    SCOPED_TRACE(fields);
    platform::Fd client = connect_loopback(proxy->http_port());
    send_text(client.get(), "GET http://127.0.0.1:" + std::to_string(origin.port()) +
                                "/ HTTP/1.1\r\n" + fields + "\r\nearly ");
    std::string head = receive_until(client.get(), "\r\n\r\n");
    EXPECT_TRUE(head.starts_with("HTTP/1.1 101 Switching Protocols\r\n")) << head;
    send_text(client.get(), "late");
    shutdown_write(client.get());
    EXPECT_EQ(receive_all(client.get()), "got early late");
  }
}

// A client that asked for no switch reads a 101 as a final answer and keeps its connection
// for its next request. That request must not reach the origin that switched, but be
// decided like any other: the switch is a bad gateway, the origin's connection is closed,
// and the next request, for a denied host with credentials, is recorded and refused.
TEST_F(HttpForwardTest, ASwitchOfProtocolsNoOneAskedForIsABadGateway) {
  std::mutex mutex;
  std::vector<std::string> after_switch;  // what each switching connection got after it
  ScriptedServer switching([&](platform::Fd& fd) {
    receive_until(fd.get(), "\r\n\r\n");
    send_text(fd.get(),
              "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\n"
              "Upgrade: echo\r\n\r\n");
    // An origin that took the connection over answers the client's next request itself.
    std::string next = receive_until(fd.get(), "\r\n\r\n");
    if (!next.empty()) send_text(fd.get(), "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nstole");
    next += receive_all(fd.get());
    std::lock_guard lock(mutex);
    after_switch.push_back(next);
  });
  struct Case {
    const char* name;
    std::string version;
    std::string fields;
  };
  const Case cases[] = {
      {"no Upgrade", "HTTP/1.1", ""},
      {"Upgrade without the option", "HTTP/1.1", "Connection: keep-alive\r\nUpgrade: echo\r\n"},
      {"the option without Upgrade", "HTTP/1.1", "Connection: Upgrade\r\n"},
      {"an empty Upgrade", "HTTP/1.1", "Connection: Upgrade\r\nUpgrade: \r\n"},
      {"options that only hold the word", "HTTP/1.1",
       "Connection: upgraded, x-upgrade\r\nUpgrade: echo\r\n"},
      {"the option for the proxy alone", "HTTP/1.1",
       "Proxy-Connection: upgrade\r\nUpgrade: echo\r\n"},
      {"HTTP/1.0", "HTTP/1.0", "Connection: keep-alive, Upgrade\r\nUpgrade: echo\r\n"},
  };
  const std::string denied = "denied.localhost:" + std::to_string(switching.port());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t records_before = decision_records().size();
    platform::Fd client = connect_loopback(proxy->http_port());
    send_text(client.get(), "GET http://127.0.0.1:" + std::to_string(switching.port()) + "/ " +
                                c.version + "\r\n" + c.fields + "\r\n");
    std::string first = receive_framed(client.get());
    EXPECT_TRUE(first.starts_with(c.version + " 502 Bad Gateway\r\n")) << first;
    EXPECT_NE(first.find("Content-Type: text/plain\r\n"), std::string::npos) << first;
    EXPECT_EQ(body_of(first),
              "error reading the response: a switch of protocols the request did not ask for");

    send_text(client.get(), "GET http://" + denied + "/secret " + c.version +
                                "\r\nConnection: keep-alive\r\nAuthorization: Basic c2VjcmV0\r\n"
                                "\r\n");
    std::string second = receive_framed(client.get());
    EXPECT_TRUE(second.starts_with(c.version + " 403 Forbidden\r\n")) << second;
    EXPECT_EQ(body_of(second), "Blocked by sandbox network policy\nDestination: " + denied +
                                   "\nReason: deny list\nMatched rule: denied.localhost\n");
    auto records = decision_records();
    ASSERT_EQ(records.size(), records_before + 2);
    EXPECT_NE(records[records_before].find("\"decision\":\"allow\""), std::string::npos);
    EXPECT_NE(records.back().find("\"decision\":\"deny\""), std::string::npos) << records.back();
    EXPECT_NE(records.back().find("\"port\":" + std::to_string(switching.port()) +
                                  ",\"protocol\":\"http\""),
              std::string::npos)
        << records.back();
  }
  // Every switching connection was closed with nothing after the first request's head.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return after_switch.size() == std::size(cases);
  }));
  std::lock_guard lock(mutex);
  for (const auto& got : after_switch) EXPECT_EQ(got, "");
}

}  // namespace
}  // namespace sandbox::testing
