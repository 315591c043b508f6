// Header fields too long for the HTTP library, from a client or from an origin, in a head
// or in a chunked trailer: the connection gets an answer (or, with the response under way,
// is cut) and the proxy goes on serving the next client.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "packages/sandbox-helper/native/sandbox/testing/proxy_under_test.hpp"
#include "platform/testing/subprocess.hpp"

namespace sandbox::testing {
namespace {

using namespace std::string_literals;

constexpr size_t k64KiB = 65534;  // a value of this length is one byte past the library's room
constexpr size_t k1MiB = 1 << 20;

std::string big(size_t size) {
  return std::string(size, 'a');
}

// An origin that reads the request head, then answers with `response`.
ScriptedServer::Script answering(std::string response) {
  return [response](platform::Fd& fd) {
    receive_until(fd.get(), "\r\n\r\n");
    send_text(fd.get(), response);
  };
}

// An origin that reads until the proxy gives up on the request, then answers 200.
ScriptedServer::Script waiting_for_the_end() {
  return [](platform::Fd& fd) {
    receive_all(fd.get());
    send_text(fd.get(), "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  };
}

// The status of the proxy's answer; "cut" after it when the connection was reset before the
// response ended (its head had gone out already).
std::string answer_of(const std::string& bytes) {
  if (!bytes.starts_with("HTTP/1.1 ")) return "no answer";
  std::string status = bytes.substr(9, 3);
  return bytes.ends_with("0\r\n\r\n") || bytes.find("Content-Length") != std::string::npos
             ? status
             : status + " cut";
}

TEST(OversizedFields, AnswerTheConnectionAndLeaveTheProxyServing) {
  struct Case {
    const char* name;
    std::string request;  // "{origin}" stands for the origin's authority
    ScriptedServer::Script origin;
    const char* answer;
  };
  const std::string chunked_post =
      "POST http://{origin}/ HTTP/1.1\r\nHost: {origin}\r\nTransfer-Encoding: chunked\r\n\r\n"
      "1\r\na\r\n0\r\n";
  const std::string get = "GET http://{origin}/ HTTP/1.1\r\nHost: {origin}\r\n";
  auto chunked_response = [](const std::string& trailer) {
    return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n" + trailer +
           "\r\n\r\n";
  };
  auto response_with = [](const std::string& field) {
    return "HTTP/1.1 200 OK\r\n" + field + "\r\nContent-Length: 0\r\n\r\n";
  };
  const Case cases[] = {
      {"request value 64 KiB", get + "X-Big: " + big(k64KiB) + "\r\n\r\n", answering(""), "400"},
      {"request value 1 MiB", get + "X-Big: " + big(k1MiB) + "\r\n\r\n", answering(""), "400"},
      {"request name 64 KiB", get + big(k64KiB) + ": v\r\n\r\n", answering(""), "400"},
      {"request name 1 MiB", get + big(k1MiB) + ": v\r\n\r\n", answering(""), "400"},
      {"request trailer 64 KiB", chunked_post + "X-Big: " + big(k64KiB) + "\r\n\r\n",
       waiting_for_the_end(), "400"},
      {"request trailer 1 MiB", chunked_post + "X-Big: " + big(k1MiB) + "\r\n\r\n",
       waiting_for_the_end(), "400"},
      {"response value 64 KiB", get + "\r\n", answering(response_with("X-Big: " + big(k64KiB))),
       "502"},
      {"response value 1 MiB", get + "\r\n", answering(response_with("X-Big: " + big(k1MiB))),
       "502"},
      {"response name 64 KiB", get + "\r\n", answering(response_with(big(k64KiB) + ": v")), "502"},
      {"response trailer 64 KiB", get + "\r\n",
       answering(chunked_response("X-Big: " + big(k64KiB))), "200 cut"},
      {"response trailer 1 MiB", get + "\r\n", answering(chunked_response("X-Big: " + big(k1MiB))),
       "200 cut"},
  };
  auto proxy = start_open_proxy();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer origin(c.origin);
    std::string authority = "127.0.0.1:" + std::to_string(origin.port());
    std::string request = c.request;
    for (size_t at; (at = request.find("{origin}")) != std::string::npos;)
      request.replace(at, 8, authority);
    platform::Fd client = connect_loopback(proxy->http_port());
    send_text(client.get(), request);
    EXPECT_EQ(answer_of(receive_all(client.get())), c.answer);

    ScriptedServer next(http_origin("next"));
    auto run = platform::testing::run({"curl", "-sS", "-x",
                                       "http://127.0.0.1:" + std::to_string(proxy->http_port()),
                                       "http://127.0.0.1:" + std::to_string(next.port()) + "/"});
    EXPECT_EQ(run.out, "next") << run.err;
  }
  EXPECT_EQ(proxy->stderr_text().find("proxy connection error"), std::string::npos)
      << proxy->stderr_text();
}

// Over HTTP/2 the session's own limits hold: a field of 64 KiB fits the header list (and
// the request gets the plain road's answer); one of 1 MiB ends that connection alone.
TEST(OversizedFields, OverHttp2EndAtMostTheirConnection) {
  auto proxy = start_open_proxy();
  const ClosedPort closed;
  const nlohmann::json after = {{":method", "GET"},
                                {":authority", "127.0.0.1:" + std::to_string(closed.port())},
                                {":scheme", "http"},
                                {":path", "/"}};
  const std::pair<size_t, nlohmann::json> cases[] = {{k64KiB, 400},
                                                     {k1MiB, "ERR_HTTP2_SESSION_ERROR"}};
  for (const auto& [size, answer] : cases) {
    SCOPED_TRACE(size);
    nlohmann::json args = {{"size", size}, {"headers", after}};
    auto run = platform::testing::run(
        {"node", H2_CLIENT_SCRIPT, std::to_string(proxy->http_port()), "big-header", args.dump()});
    nlohmann::json result = nlohmann::json::parse(run.out, nullptr, false);
    EXPECT_EQ(result["error"], answer) << run.out << run.err;
    EXPECT_EQ(result["after"], 400) << run.out;
  }
}

}  // namespace
}  // namespace sandbox::testing
