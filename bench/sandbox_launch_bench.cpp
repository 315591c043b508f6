// The launcher's cost: veltrosandbox running /bin/true under a policy file, beside a bare
// start of /bin/true and beside least_launcher (a program that only starts /bin/true and
// waits: two process starts, the least any launcher costs), in Direct mode (no sandbox, and a
// workspace with the network allowed), Deny mode, and with a filtering policy (the proxy process
// started and its hand-shake read: Proxied once the proxy exists). A second launcher (an earlier
// build) runs the same policies in the same rounds. Runs interleaved in rounds so that load from
// other processes falls on all of them alike; prints medians and the overhead over the bare start.
//
//   sandbox_launch_bench VELTROSANDBOX [ROUNDS [BASELINE_VELTROSANDBOX]]
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/child_process.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/pipe.hpp"
#include "platform/testing/temp_dir.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double run_ms(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  auto start = Clock::now();
  auto child = platform::start_process({.argv = argv, .env = env, .cwd = "", .stdio = {0, 1, 2}});
  if (!child) platform::fatal("cannot start " + argv[0] + ": " + child.error().message);
  auto status = child->wait();
  if (!status || *status != 0) platform::fatal(argv[0] + " failed");
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fmt::print(stderr, "usage: sandbox_launch_bench VELTROSANDBOX [ROUNDS [BASELINE]]\n");
    return 2;
  }
  std::string sandbox = argv[1];
  int rounds = argc > 2 ? std::stoi(argv[2]) : 200;
  platform::testing::TempDir home;
  std::vector<std::string> env;
  for (auto& entry : platform::environment_entries()) {
    if (!entry.starts_with("HOME=") && !entry.starts_with("SBX_DEBUG=")) env.push_back(entry);
  }
  env.push_back("HOME=" + home.path().string());

  struct Mode {
    std::string name;
    std::string launcher;
    std::string policy;
    std::vector<double> times;
  };
  const std::pair<std::string, std::string> policies[] = {
      {"Direct", R"({"sandbox":{"type":"insecure_none"}})"},
      {"Direct workspace",
       R"({"sandbox":{"type":"workspace_readwrite","cwd":".","networkAccess":true}})"},
      {"Deny", R"({"sandbox":{"type":"workspace_readwrite","cwd":"."}})"},
      {"filtering",
       R"({"sandbox":{"type":"insecure_none"},"networkPolicy":{"allow":["example.com"]},"networkPolicyStrict":false})"},
  };
  // Beside this program: the least a launcher can cost, two process starts and a wait.
  auto self = platform::current_executable();
  if (!self) platform::fatal("cannot find this program: " + self.error().text());
  std::string least = (self->parent_path() / "least_launcher").string();
  std::vector<Mode> modes = {{"bare start", "", "", {}}, {"least launcher", least, "", {}}};
  for (const auto& [name, text] : policies) modes.push_back({name, sandbox, text, {}});
  if (argc > 3) {
    for (const auto& [name, text] : policies)
      modes.push_back({name + " (baseline)", argv[3], text, {}});
  }
  auto policy = home / "policy.json";
  for (int round = 0; round < rounds; ++round) {
    for (auto& mode : modes) {
      if (mode.policy.empty()) {
        if (mode.launcher.empty()) {
          mode.times.push_back(run_ms({"/bin/true"}, env));
        } else {
          mode.times.push_back(run_ms({mode.launcher, "/bin/true"}, env));
        }
        continue;
      }
      // The launcher deletes its policy file at exit, as the host expects.
      if (!platform::write_file(policy, mode.policy)) platform::fatal("cannot write the policy");
      mode.times.push_back(
          run_ms({mode.launcher, "--policy", policy.string(), "--", "/bin/true"}, env));
    }
  }
  double bare = median(modes[0].times);
  fmt::print("{} rounds, medians\n", rounds);
  for (auto& mode : modes) {
    double m = median(mode.times);
    fmt::print("{:<27} {:7.3f} ms  overhead {:7.3f} ms  ratio {:5.2f}\n", mode.name, m, m - bare,
               m / bare);
  }
  return 0;
}
