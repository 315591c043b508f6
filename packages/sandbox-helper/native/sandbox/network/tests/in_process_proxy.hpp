#pragma once

// The proxy's servers run inside the test, on a thread of their own, with host look-ups
// answered from a table: names can then resolve to several loopback addresses in a chosen
// order, which no system resolver here would give. Clients are real (curl, node, raw
// sockets); the proxy writes its hand-shake line to the test's standard output.

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "packages/sandbox-helper/native/sandbox/network/policy/network_policy_reader.hpp"
#include "packages/sandbox-helper/native/sandbox/network/proxy_server.hpp"
#include "packages/sandbox-helper/native/sandbox/testing/proxy_process.hpp"
#include "platform/testing/must.hpp"
#include "platform/testing/temp_dir.hpp"

namespace sandbox::testing {

// Names and their addresses, in the order the resolver gives them; any other name fails.
class TableLookup final : public HostLookup {
 public:
  explicit TableLookup(std::map<std::string, std::vector<std::string>> names)
      : names_(std::move(names)) {}
  platform::Result<std::vector<IpAddress>> lookup(const std::string& host,
                                                  uint16_t) const override {
    auto it = names_.find(host);
    if (it == names_.end()) return platform::fail("failed to lookup address information");
    std::vector<IpAddress> out;
    for (const auto& text : it->second) out.push_back(*parse_ip_address(text));
    return out;
  }

 private:
  std::map<std::string, std::vector<std::string>> names_;
};

class InProcessProxy {
 public:
  // `handshake_limit`: how long a new connection may take over its hand-shake.
  InProcessProxy(const std::string& policy_json,
                 std::map<std::string, std::vector<std::string>> names,
                 std::chrono::steady_clock::duration handshake_limit = kHandshakeTimeLimit) {
    auto policy = load_network_policy(policy_json);
    if (!policy) platform::fatal("bad test policy: " + policy.error().text());
    auto shared = std::make_shared<ProxyShared>(ProxyShared{
        platform::testing::must(build_policy_matcher(*policy)),
        open_decision_log(decision_log_path(), "test"),
        DestinationResolver(std::make_shared<TableLookup>(std::move(names)), 2), handshake_limit});
    std::promise<std::pair<uint16_t, uint16_t>> ready;
    auto ports = ready.get_future();
    thread_ = std::thread([this, shared, &ready] {
      std::function<void(uint16_t, uint16_t)> on_ready = [&ready](uint16_t http, uint16_t socks) {
        ready.set_value({http, socks});
      };
      auto served = serve_network_proxy(io_, ProxyState{"test", shared}, on_ready);
      if (!served) platform::fatal("the proxy did not start: " + served.error().text());
    });
    std::tie(http_port_, socks_port_) = ports.get();
  }
  InProcessProxy(const InProcessProxy&) = delete;
  InProcessProxy& operator=(const InProcessProxy&) = delete;
  ~InProcessProxy() {
    io_.stop();
    thread_.join();
  }

  uint16_t http_port() const { return http_port_; }
  uint16_t socks_port() const { return socks_port_; }

  // The decision records so far, once there are at least `count` (a hang guard gives up).
  std::vector<nlohmann::json> decision_records(size_t count) const {
    return read_decision_records(decision_log_path(), count);
  }

  std::filesystem::path decision_log_path() const { return dir_.path() / "decisions.jsonl"; }

 private:
  platform::testing::TempDir dir_;
  asio::io_context io_;
  std::thread thread_;
  uint16_t http_port_ = 0, socks_port_ = 0;
};

}  // namespace sandbox::testing
