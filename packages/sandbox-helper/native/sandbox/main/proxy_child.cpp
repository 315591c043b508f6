#include "packages/sandbox-helper/native/sandbox/main/proxy_child.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "packages/sandbox-helper/native/sandbox/network/handshake_line.hpp"
#include "packages/sandbox-helper/native/sandbox/util/ascii.hpp"
#include "packages/sandbox-helper/native/sandbox/util/proxy_error.hpp"
#include "platform/environment.hpp"
#include "platform/pipe.hpp"
#include "platform/read_line.hpp"
#include "platform/utf8.hpp"

namespace sandbox {
namespace {

constexpr std::string_view kSessionVariable = "VELTRO_SANDBOX_SESSION_ID";

std::string_view name_of(std::string_view entry) {
  return entry.substr(0, entry.find('='));
}

std::vector<std::string> proxy_environment(std::string_view session_id,
                                           const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (auto& entry : platform::environment_entries()) {
    std::string_view name = name_of(entry);
    // Replaced in any letter case, as on a system whose variable names ignore case.
    bool same = equals_ignoring_case(name, kSessionVariable);
    bool replaced = std::ranges::any_of(extra, [&](auto& e) { return name_of(e) == name; });
    if (!same && !replaced) env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  env.push_back(std::string(kSessionVariable) + "=" + std::string(session_id));
  return env;
}

}  // namespace

platform::Result<ProxyChild> spawn_proxy_child(std::string_view policy_json,
                                               std::string_view session_id,
                                               const ProxyProgram& program) {
  platform::Path path = program.program;
  if (path.empty()) {
    auto self = platform::current_executable();
    if (!self) return platform::fail(proxy_io_error(self.error().text()));
    path = std::move(*self);
  }
  platform::ProcessSpec spec;
  spec.argv.push_back(path.string());
  for (auto& arg : program.leading_args) spec.argv.push_back(arg);
  spec.argv.insert(spec.argv.end(), {"--run-proxy", "--policy-json", std::string(policy_json)});
  spec.env = proxy_environment(session_id, program.extra_env);
  spec.end_with_parent = true;  // a launcher killed outright leaves no proxy behind
  // The terminal's Ctrl-C, Ctrl-\ and hang-up, which the command may answer and outlive,
  // must not end the proxy it still needs: it ends with the launcher only.
  spec.own_process_group = true;

  auto null_device = platform::open_null_device();
  if (!null_device) return platform::fail(proxy_startup_error(null_device.error().text()));
  auto output = platform::make_pipe();
  if (!output) return platform::fail(proxy_startup_error(output.error().text()));
  bool debug = platform::environment_variable("SBX_DEBUG").has_value();
  int error_output = program.stderr_fd >= 0 ? program.stderr_fd : debug ? 2 : null_device->get();
  spec.stdio = {null_device->get(), output->write.get(), error_output};

  auto started = platform::start_process(spec);
  if (!started) {
    return platform::fail(proxy_startup_error(
        fmt::format("{} (os error {})", started.error().message, started.error().code)));
  }
  // From here on, returning an error drops the process, which kills and reaps it. Only the
  // proxy holds the write end now, so its end is seen at once.
  platform::ChildProcess process = std::move(*started);
  output->write.reset();

  auto deadline = std::chrono::steady_clock::now() + program.timeout;
  auto read = platform::read_first_line(output->read.get(), deadline, kMaxHandshakeLine);
  output->read.reset();  // nothing after the first line is read
  if (!read) return platform::fail(proxy_startup_error(read.error().text()));
  using End = platform::FirstLine::End;
  if (read->end == End::timeout)
    return platform::fail(proxy_startup_error("proxy startup timeout"));
  if (read->end == End::too_long) {
    return platform::fail(proxy_startup_error("proxy startup handshake line too long"));
  }
  if (!platform::is_utf8(read->bytes)) {
    return platform::fail(proxy_startup_error("stream did not contain valid UTF-8"));
  }
  auto [http_port, socks_port] = TRY(parse_handshake_line(read->bytes));
  return ProxyChild{std::move(process), http_port, socks_port};
}

}  // namespace sandbox
