#pragma once

// The proxy process as the launcher starts it: veltrosandbox --run-proxy --policy-json TEXT,
// started and hand-shaken by the launcher's own spawn_proxy_child. Its standard error goes
// to a file, so that a test can read it at any point and a flood of error lines never
// blocks the proxy; its decisions go to a log file of its own unless the policy names one.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "packages/sandbox-helper/native/sandbox/main/proxy_child.hpp"
#include "packages/sandbox-helper/native/sandbox/testing/decision_records.hpp"
#include "packages/sandbox-helper/native/sandbox/testing/loopback.hpp"
#include "platform/files.hpp"
#include "platform/testing/temp_dir.hpp"

namespace sandbox::testing {

class ProxyProcess {
 public:
  // `policy` is the network policy JSON; without a "logging" entry the proxy logs its
  // decisions to decision_log_path(). `env` holds the variables the proxy sees beside the
  // test's own: VELTRO_SANDBOX_SESSION_ID is the session id the launcher hands down.
  ProxyProcess(const std::string& policy, std::map<std::string, std::string> env) {
    std::string session_id;
    if (auto it = env.find("VELTRO_SANDBOX_SESSION_ID"); it != env.end()) {
      session_id = it->second;
      env.erase(it);
    }
    ProxyProgram program;
    program.program = SANDBOX_PROXY_PROGRAM;
    program.timeout = std::chrono::seconds(kHangGuardSeconds);
    for (auto& [name, value] : env) program.extra_env.push_back(name + "=" + value);
    platform::Fd err(
        ::open(stderr_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_APPEND, 0644));
    if (!err) platform::fatal("cannot create the stderr file");
    program.stderr_fd = err.get();
    auto child = spawn_proxy_child(with_decision_log(policy), session_id, program);
    if (child) {
      child_ = std::move(*child);
    } else {
      ADD_FAILURE() << "the proxy did not start: " << child.error().text();
    }
  }
  ProxyProcess(const ProxyProcess&) = delete;
  ProxyProcess& operator=(const ProxyProcess&) = delete;

  uint16_t http_port() const { return child_ ? child_->http_port : 0; }
  uint16_t socks_port() const { return child_ ? child_->socks_port : 0; }
  pid_t pid() const { return child_ ? child_->process.pid() : -1; }

  std::string stderr_text() const { return platform::read_file(stderr_path()).value_or(""); }

  // Waits until standard error holds `text` (false after a minute: a hang guard).
  bool wait_for_stderr(std::string_view text) const {
    return eventually([&] { return stderr_text().find(text) != std::string::npos; });
  }

  // Where the proxy logs its decisions when the policy names no log of its own.
  std::filesystem::path decision_log_path() const { return dir_ / "decisions.jsonl"; }

  // The records of decision_log_path(), once it holds at least `count` (fewer after a
  // minute: a hang guard).
  std::vector<nlohmann::json> decision_records(size_t count = 0) const {
    return read_decision_records(decision_log_path(), count);
  }

  // How many descriptors the proxy holds open right now.
  size_t open_descriptors() const {
    size_t count = 0;
    std::error_code ec;
    for (auto it =
             std::filesystem::directory_iterator("/proc/" + std::to_string(pid()) + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
      ++count;
    }
    return count;
  }

  // Polls `condition` until it holds; false after a minute.
  template <class Condition>
  static bool eventually(Condition condition) {
    return testing::eventually(condition);
  }

 private:
  std::string with_decision_log(const std::string& policy) const {
    auto json = nlohmann::json::parse(policy, nullptr, false);
    if (!json.is_object() || json.contains("logging")) return policy;
    json["logging"] = {{"decisionLogPath", decision_log_path().string()}};
    return json.dump();
  }

  std::filesystem::path stderr_path() const { return dir_ / "stderr.txt"; }

  platform::testing::TempDir dir_;
  std::optional<ProxyChild> child_;  // dropping it kills and reaps the proxy
};

}  // namespace sandbox::testing
