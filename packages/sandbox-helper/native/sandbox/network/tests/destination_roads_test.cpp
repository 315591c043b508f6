// Every road to a destination (CONNECT, plain HTTP, SOCKS5, HTTP/2 CONNECT) with names
// the test resolves itself: an allow by network rule reaches only the addresses the allow
// list holds, a host no resolver can look up is refused and recorded as such, and the name
// looked up is the name the rules matched and the record shows.
#include <gtest/gtest.h>
#include <netdb.h>

#include <atomic>

#include "packages/sandbox-helper/native/sandbox/network/tests/in_process_proxy.hpp"
#include "packages/sandbox-helper/native/sandbox/testing/dns_responder.hpp"
#include "packages/sandbox-helper/native/sandbox/testing/proxy_process.hpp"
#include "platform/testing/namespaces.hpp"
#include "platform/testing/subprocess.hpp"
#include "platform/utf8.hpp"

namespace sandbox::testing {
namespace {

using nlohmann::json;
using namespace std::string_literals;

constexpr std::string_view kReached = "reached";

// An origin on one loopback address that counts its connections and answers "reached".
class CountingOrigin {
 public:
  explicit CountingOrigin(platform::Fd bound)
      : server_(
            [this](platform::Fd& fd) {
              ++connections_;
              receive_until(fd.get(), "\r\n\r\n");
              send_text(fd.get(),
                        "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\n" +
                            std::string(kReached));
            },
            std::move(bound)) {}
  uint16_t port() const { return server_.port(); }
  int connections() const { return connections_; }

 private:
  std::atomic<int> connections_{0};
  ScriptedServer server_;
};

enum class Road { connect, plain, socks5, h2_connect };

const char* road_name(Road road) {
  switch (road) {
    case Road::connect:
      return "CONNECT";
    case Road::plain:
      return "plain HTTP";
    case Road::socks5:
      return "SOCKS5";
    case Road::h2_connect:
      return "HTTP/2 CONNECT";
  }
  return "";
}

const std::string kRequest = "GET / HTTP/1.1\r\nHost: origin\r\n\r\n";

std::string port_bytes(uint16_t port) {
  return {static_cast<char>(port >> 8), static_cast<char>(port & 0xFF)};
}

// Asks for host:port on one road and sends a request to the origin. Gives "reached" when
// the origin's answer came back, else the proxy's refusal: the status, or "REP n".
// Node sends header texts as Latin-1: each byte of the UTF-8 text goes as one character.
std::string as_latin1(std::string_view bytes) {
  std::string out;
  for (char c : bytes) platform::append_utf8(out, static_cast<unsigned char>(c));
  return out;
}

template <class Proxy>
std::string ask(const Proxy& proxy, Road road, const std::string& host, uint16_t port) {
  const std::string authority = host + ":" + std::to_string(port);
  std::string got;
  if (road == Road::h2_connect) {
    json args =
        json::array({{{"headers", {{":method", "CONNECT"}, {":authority", as_latin1(authority)}}},
                      {"send", kRequest}}});
    auto run = platform::testing::run(
        {"node", H2_CLIENT_SCRIPT, std::to_string(proxy.http_port()), "streams", args.dump()});
    json result = json::parse(run.out, nullptr, false);
    if (result.is_discarded() || !result.is_array()) return "node: " + run.err;
    std::string body = result[0].value("body", "");
    if (body.find(kReached) != std::string::npos) return std::string(kReached);
    if (!result[0]["status"].is_number()) return "stream " + result[0].value("error", "");
    return std::to_string(result[0]["status"].get<int>());
  }
  platform::Fd client =
      connect_loopback(road == Road::socks5 ? proxy.socks_port() : proxy.http_port());
  if (road == Road::socks5) {
    send_text(client.get(), "\x05\x01\x00\x05\x01\x00\x03"s + static_cast<char>(host.size()) +
                                host + port_bytes(port) + kRequest);
  } else if (road == Road::connect) {
    send_text(client.get(),
              "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n" + kRequest);
  } else {
    send_text(client.get(),
              "GET http://" + authority + "/ HTTP/1.1\r\nHost: " + authority + "\r\n\r\n");
  }
  shutdown_write(client.get());
  got = receive_all(client.get());
  if (got.find(kReached) != std::string::npos) return std::string(kReached);
  if (road == Road::socks5) return got.size() > 3 ? "REP " + std::to_string(got[3]) : got;
  return got.substr(9, 3);
}

constexpr Road kRoads[] = {Road::connect, Road::plain, Road::socks5, Road::h2_connect};

// The first decision record (a refused CONNECT's connection goes on, and the request meant
// for the tunnel is decided as one of its own).
json first_record(const InProcessProxy& proxy) {
  auto records = proxy.decision_records(1);
  return records.empty() ? json() : records[0];
}

TEST(AllowByNetwork, ReachesOnlyTheAddressesTheAllowListHolds) {
  struct Case {
    const char* name;
    const char* policy;
    std::vector<std::string> addresses;  // what "pair.test" resolves to, in order
    bool allowed_listens;                // 127.0.0.2 has an origin (else it refuses)
    const char* const* outcome;          // per road, in kRoads order
    bool other_reached;                  // 127.0.0.3 saw a connection
  };
  const char* const refused[] = {"502", "400", "REP 5", "502"};
  const char* const reached[] = {"reached", "reached", "reached", "reached"};
  const Case cases[] = {
      {"allowed address refuses, the other is never tried",
       R"({"default":"deny","allow":["127.0.0.2/32"]})",
       {"127.0.0.2", "127.0.0.3"},
       false,
       refused,
       false},
      {"the other comes first and is skipped",
       R"({"default":"deny","allow":["127.0.0.2/32"]})",
       {"127.0.0.3", "127.0.0.2"},
       true,
       reached,
       false},
      {"an allow by name reaches every address in turn",
       R"({"default":"deny","allow":["pair.test"]})",
       {"127.0.0.2", "127.0.0.3"},
       false,
       reached,
       true},
  };
  for (const Case& c : cases) {
    for (size_t r = 0; r < std::size(kRoads); ++r) {
      SCOPED_TRACE(std::string(c.name) + ", " + road_name(kRoads[r]));
      InProcessProxy proxy(c.policy, {{"pair.test", c.addresses}});
      auto bound = bound_at_one_port({"127.0.0.3", "127.0.0.2"});
      CountingOrigin other(std::move(bound[0]));
      // Bound and not listening, the allowed address refuses.
      std::optional<CountingOrigin> allowed;
      if (c.allowed_listens) allowed.emplace(std::move(bound[1]));
      EXPECT_EQ(ask(proxy, kRoads[r], "pair.test", other.port()), c.outcome[r]);
      EXPECT_EQ(other.connections() > 0, c.other_reached);
      json record = first_record(proxy);
      EXPECT_EQ(record["decision"], "allow") << record;
      EXPECT_EQ(record["resolved_ips"].size(), 2u) << record;  // the record lists them all
    }
  }
}

TEST(HostsNoResolverCanLookUp, AreDeniedAndRecordedSoOnEveryRoad) {
  const char* policy = R"({"default":"allow","allow":["*.allowed.example"]})";
  struct Case {
    Road road;
    std::string host;
    const char* answer;
  };
  const Case cases[] = {
      {Road::socks5, "localhost\0.allowed.example"s, "REP 2"},
      {Road::socks5, "127.0.0.1\0.allowed.example"s, "REP 2"},
      {Road::socks5, "localhost\x01.allowed.example"s, "REP 2"},
      {Road::socks5, "a\x7f.allowed.example"s, "REP 2"},
      // A Host field may hold a tab; the other control bytes end the head as malformed.
      {Road::plain, "localhost\t.allowed.example"s, "403"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(road_name(c.road)) + ", " + json(c.host).dump());
    InProcessProxy proxy(policy, {});
    if (c.road == Road::plain) {
      platform::Fd client = connect_loopback(proxy.http_port());
      send_text(client.get(), "GET / HTTP/1.1\r\nHost: " + c.host + "\r\n\r\n");
      shutdown_write(client.get());
      std::string got = receive_all(client.get());
      EXPECT_EQ(got.substr(9, 3), c.answer);
      EXPECT_NE(got.find("Reason: invalid host\n"), std::string::npos) << got;
    } else {
      EXPECT_EQ(ask(proxy, c.road, c.host, 80), c.answer);
    }
    json record = first_record(proxy);
    EXPECT_EQ(record["decision"], "deny") << record;
    EXPECT_EQ(record["reason"], "invalid_host") << record;
    EXPECT_EQ(record["resolved_ips"], json::array()) << record;
  }
  // The roads that cannot carry such a host refuse it as malformed, before any decision.
  InProcessProxy proxy(policy, {});
  for (Road road : {Road::connect, Road::plain}) {
    SCOPED_TRACE(road_name(road));
    EXPECT_EQ(ask(proxy, road, "localhost\x01.allowed.example", 80), "400");
  }
  EXPECT_EQ(proxy.decision_records(0).size(), 0u);
}

// The table resolver stands in for one that reads a raw host as some other name: each
// raw host below resolves to the canary on 127.0.0.3, while the names the rules see
// resolve to the origin on 127.0.0.2. A destination goes to its matched name or nowhere.
TEST(DestinationNames, TheNameLookedUpIsTheNameMatchedAndRecorded) {
  const std::map<std::string, std::vector<std::string>> names = {
      {"key.test", {"127.0.0.2"}},           {"allowed.test", {"127.0.0.2"}},
      {"x.evil.test", {"127.0.0.3"}},        {"\u212Aey.test", {"127.0.0.3"}},
      {"allowed.test\u3000", {"127.0.0.3"}}, {"[allowed.test].evil.test", {"127.0.0.3"}},
      {"x.evil.tes\\116", {"127.0.0.3"}},    {"Allowed.TEST.", {"127.0.0.3"}},
      {"user@allowed.test", {"127.0.0.3"}},  {"allowed.test.:80", {"127.0.0.3"}},
      {"xn--bcher-kva.test", {"127.0.0.2"}}, {"B\u00dcCHER.test", {"127.0.0.3"}},
      {"xn--dnied-bsa.test", {"127.0.0.3"}}, {"d\u00e9nied.test", {"127.0.0.3"}},
      {"\u05d0a.evil.test", {"127.0.0.3"}},
  };
  struct Case {
    const char* policy;
    std::string host;
    // Per road, in kRoads order; nullptr: the road reads the host otherwise. A stream reset
    // leaves no record: nghttp2 takes no authority with a backslash or a byte beyond ASCII.
    const char* const* outcome;
    const char* record_host;
    const char* reason;
  };
  const char* const reached[] = {"reached", "reached", "reached", "reached"};
  const char* const h2_reset = "stream ERR_HTTP2_STREAM_ERROR";
  const char* const reached_h2_reset[] = {"reached", "reached", "reached", h2_reset};
  const char* const refused_h2_reset[] = {"403", "403", "REP 2", h2_reset};
  const char* const socks_only_invalid[] = {nullptr, nullptr, "REP 2", nullptr};
  const char* const denied[] = {"403", "403", "REP 2", "403"};
  const char* allow_names =
      R"({"default":"deny","allow":["key.test","allowed.test","b\u00fccher.test"]})";
  const char* deny_evil = R"({"default":"allow","deny":["*.evil.test","d\u00e9nied.test"]})";
  const Case cases[] = {
      // Beyond ASCII, the name is its IDNA A-label on both sides.
      {allow_names, "\u212Aey.test", reached_h2_reset, "key.test", "allow_list"},
      {allow_names, "B\u00dcCHER.test", reached_h2_reset, "xn--bcher-kva.test", "allow_list"},
      {deny_evil, "xn--dnied-bsa.test", denied, "xn--dnied-bsa.test", "deny_list"},
      {deny_evil, "d\u00e9nied.test", refused_h2_reset, "xn--dnied-bsa.test", "deny_list"},
      {deny_evil, "\u05d0a.evil.test", refused_h2_reset, "_a.evil.test", "invalid_host"},
      {allow_names, "allowed.test\u3000", reached_h2_reset, "allowed.test", "allow_list"},
      {allow_names, "Allowed.TEST.", reached, "allowed.test", "allow_list"},
      // A user part and a port inside the host are cut off before the rules see the name.
      {allow_names, "user@allowed.test", reached, "allowed.test", "allow_list"},
      {allow_names, "allowed.test.:80", reached, "allowed.test", "allow_list"},
      // On the HTTP roads the brackets are the authority's own syntax.
      {allow_names, "[allowed.test].evil.test", socks_only_invalid, "allowed.test", "invalid_host"},
      {deny_evil, "x.evil.tes\\116", refused_h2_reset, "x.evil.tes_116", "invalid_host"},
  };
  for (const Case& c : cases) {
    for (size_t r = 0; r < std::size(kRoads); ++r) {
      if (!c.outcome[r]) continue;
      SCOPED_TRACE(json(c.host).dump() + ", " + road_name(kRoads[r]));
      InProcessProxy proxy(c.policy, names);
      auto bound = bound_at_one_port({"127.0.0.3", "127.0.0.2"});
      CountingOrigin canary(std::move(bound[0]));
      CountingOrigin origin(std::move(bound[1]));
      EXPECT_EQ(ask(proxy, kRoads[r], c.host, canary.port()), c.outcome[r]);
      EXPECT_EQ(canary.connections(), 0);
      if (c.outcome[r] == h2_reset) {
        EXPECT_EQ(proxy.decision_records(0).size(), 0u);
        continue;
      }
      json record = first_record(proxy);
      EXPECT_EQ(record["host"], c.record_host) << record;
      EXPECT_EQ(record["reason"], c.reason) << record;
    }
  }
}

// The first IPv4 address glibc's getaddrinfo gives for `name`, as it is called by default.
std::string first_ipv4_of(const char* name) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name, nullptr, &hints, &found) != 0) return "nothing";
  char text[INET_ADDRSTRLEN] = "";
  ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text,
              sizeof text);
  ::freeaddrinfo(found);
  return text;
}

// The real proxy program and its system resolver, in namespaces made for the test: a
// resolv.conf whose search list would turn a name into one the rules deny, a HOSTALIASES
// file that maps a name to one there, a DNS responder that answers every name under that
// domain with the canary's address, and a hosts file. The resolver is asked for the
// destination's own name; the hosts file and localhost still answer, and so does the DNS
// for a name it holds.
TEST(DestinationNames, TheSystemResolverIsAskedForThatNameAlone) {
  namespace ns = platform::testing;
  if (!ns::in_namespaces()) {
    ns::report_test_in_namespaces({.network = true});
    return;
  }
  if (auto up = ns::bring_loopback_up(); !up) GTEST_SKIP() << "no loopback: " << up.error().text();
  ns::TempDir dir;
  const std::map<std::string, std::string> system_files = {
      {"resolv.conf", "nameserver 127.0.0.53\nsearch evil.test\noptions ndots:5 timeout:1\n"},
      {"hosts", "127.0.0.1 localhost\n127.0.0.7 hostsonly\n"},
      {"nsswitch.conf", "hosts: files dns\n"},
  };
  for (const auto& [name, text] : system_files) {
    ASSERT_TRUE(platform::write_file(dir / name, text));
    if (auto mounted = ns::mount_over(dir / name, "/etc/" + name); !mounted)
      GTEST_SKIP() << "cannot mount over /etc/" << name << ": " << mounted.error().text();
  }
  ASSERT_TRUE(platform::write_file(dir / "aliases", "alias x.evil.test\n"));
  DnsResponder dns("127.0.0.53", {{"evil.test", "127.0.0.66"}, {"good.test", "127.0.0.8"}});
  // What a plain look-up gets here: the search list applies.
  if (std::string got = first_ipv4_of("x"); got != "127.0.0.66")
    GTEST_SKIP() << "the resolver here does not read the test's resolv.conf: x is " << got;
  const size_t asked_before = dns.names_asked().size();

  auto bound =
      bound_at_one_port({"127.0.0.66", "127.0.0.1", "127.0.0.7", "127.0.0.8", "127.0.0.9"});
  CountingOrigin canary(std::move(bound[0]));
  CountingOrigin loopback(std::move(bound[1]));
  CountingOrigin hosts_file(std::move(bound[2]));
  CountingOrigin dns_name(std::move(bound[3]));
  ProxyProcess proxy(R"({"default":"allow","deny":["*.evil.test"]})",
                     {{"HOSTALIASES", (dir / "aliases").string()}});
  struct Case {
    const char* host;
    const char* outcome[4];  // per road, in kRoads order
  };
  const Case cases[] = {
      {"x", {"502", "400", "REP 4", "502"}},
      {"x.evil", {"502", "400", "REP 4", "502"}},
      {"alias", {"502", "400", "REP 4", "502"}},
      {"localhost", {"reached", "reached", "reached", "reached"}},
      {"hostsonly", {"reached", "reached", "reached", "reached"}},
      {"ok.good.test", {"reached", "reached", "reached", "reached"}},
  };
  for (const Case& c : cases) {
    for (size_t r = 0; r < std::size(kRoads); ++r) {
      SCOPED_TRACE(std::string(c.host) + ", " + road_name(kRoads[r]));
      EXPECT_EQ(ask(proxy, kRoads[r], c.host, canary.port()), c.outcome[r]);
    }
  }
  EXPECT_EQ(canary.connections(), 0);
  auto asked = dns.names_asked();
  for (size_t i = asked_before; i < asked.size(); ++i) {
    EXPECT_FALSE(asked[i].ends_with("evil.test")) << asked[i];
  }

  // A resolv.conf changed while the proxy runs is followed: each look-up starts afresh.
  DnsResponder other_dns("127.0.0.54", {{"good.test", "127.0.0.9"}});
  CountingOrigin other_dns_name(std::move(bound[4]));
  ASSERT_TRUE(platform::write_file(dir / "resolv.conf", "nameserver 127.0.0.54\n"));
  for (Road road : kRoads) {
    SCOPED_TRACE(road_name(road));
    EXPECT_EQ(ask(proxy, road, "ok.good.test", canary.port()), kReached);
  }
  EXPECT_EQ(other_dns_name.connections(), static_cast<int>(std::size(kRoads)));
}

}  // namespace
}  // namespace sandbox::testing
