#include "packages/sandbox-helper/native/sandbox/runner/command_environment.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <set>

#include "packages/sandbox-helper/native/sandbox/runner/git_config_parameters.hpp"
#include "packages/sandbox-helper/native/sandbox/util/ascii.hpp"
#include "packages/sandbox-helper/native/sandbox/util/unicode_text.hpp"

namespace sandbox {
namespace {

constexpr std::string_view kBlackHole = "http://127.0.0.1:9";
constexpr std::string_view kDeniedSsh = "cmd /c exit 1";

// Git's transport switches, as configuration of the command's own scope, which wins over
// the user's and the system's files. "user" lets a transport be used only where the user
// names it (a local clone, not a submodule's local path); a transport's own key is written
// because one in the user's files would win over protocol.allow.
struct GitSwitch {
  std::string_view key;
  std::string_view offline;
  std::string_view filtering;
};
constexpr GitSwitch kGitSwitches[] = {
    {"protocol.allow", "never", "never"},        {"protocol.file.allow", "user", "user"},
    {"protocol.git.allow", "never", "never"},    {"protocol.ssh.allow", "never", "never"},
    {"protocol.ext.allow", "never", "never"},    {"protocol.http.allow", "never", "always"},
    {"protocol.https.allow", "never", "always"},
};

// How many entries the command inherits, read as Git reads GIT_CONFIG_COUNT (strtoul in
// base 10 over the whole text, at most INT_MAX, then each entry below it); nothing when Git
// would refuse it.
std::optional<uint64_t> inherited_git_config_count(const EnvironmentMap& env) {
  const std::string* text = env.find("GIT_CONFIG_COUNT");
  if (!text || text->empty()) return 0;
  std::string_view rest = *text;
  while (!rest.empty() && (rest.front() == ' ' || (rest.front() >= '\t' && rest.front() <= '\r'))) {
    rest.remove_prefix(1);
  }
  bool negative = !rest.empty() && rest.front() == '-';
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  uint64_t count = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    count = std::min<uint64_t>(count * 10 + static_cast<uint64_t>(c - '0'), uint64_t{1} << 32);
  }
  if (count > static_cast<uint64_t>(std::numeric_limits<int>::max()) || (negative && count != 0)) {
    return std::nullopt;
  }
  // Each entry takes two variables, so a count beyond the map's size misses one.
  if (count > env.entries().size()) return std::nullopt;
  for (uint64_t n = 0; n < count; ++n) {
    if (!env.find(fmt::format("GIT_CONFIG_KEY_{}", n)) ||
        !env.find(fmt::format("GIT_CONFIG_VALUE_{}", n))) {
      return std::nullopt;
    }
  }
  return count;
}

// Appends the switches after the inherited entries, which keep their effect: to the
// numbered entries and, since Git reads it after them, to an inherited
// GIT_CONFIG_PARAMETERS. What Git refuses is left as it is, and Git, inside as outside,
// refuses to read its configuration at all.
void append_git_switches(EnvironmentMap& env, bool filtering) {
  auto value_of = [filtering](const GitSwitch& entry) {
    return filtering ? entry.filtering : entry.offline;
  };
  if (std::optional<uint64_t> count = inherited_git_config_count(env)) {
    for (const GitSwitch& entry : kGitSwitches) {
      env.set(fmt::format("GIT_CONFIG_KEY_{}", *count), std::string(entry.key));
      env.set(fmt::format("GIT_CONFIG_VALUE_{}", *count), std::string(value_of(entry)));
      ++*count;
    }
    env.set("GIT_CONFIG_COUNT", std::to_string(*count));
  }
  const std::string* parameters = env.find("GIT_CONFIG_PARAMETERS");
  if (!parameters || !git_reads_config_parameters(*parameters)) return;
  std::string appended = *parameters;
  for (const GitSwitch& entry : kGitSwitches) {
    if (!appended.empty()) appended += ' ';
    appended += git_config_parameter(entry.key, value_of(entry));
  }
  env.set("GIT_CONFIG_PARAMETERS", std::move(appended));
}

bool names_null_device(std::string_view value) {
  std::string lowered = ascii_lower(trim_white_space(value));
  return lowered == "/dev/null" || lowered == R"(\\\\dev\\\\null)";
}

}  // namespace

void rewrite_null_device_values(EnvironmentMap& env) {
  std::vector<std::string> names;
  for (const auto& [name, value] : env.entries()) {
    if (names_null_device(value)) names.push_back(name);
  }
  for (const std::string& name : names) env.set(name, std::string(kNullDevice));
}

void apply_pager_defaults(EnvironmentMap& env) {
  env.set_default("GIT_PAGER", "more.com");
  env.set_default("PAGER", "more.com");
  env.set_default("LESS", "");
}

void apply_deny_variables(EnvironmentMap& env) {
  env.set("SBX_NONET_ACTIVE", "1");
  env.set_default("HTTP_PROXY", std::string(kBlackHole));
  env.set_default("HTTPS_PROXY", std::string(kBlackHole));
  env.set_default("ALL_PROXY", std::string(kBlackHole));
  env.set_default("NO_PROXY", "localhost,127.0.0.1,::1");
  env.set_default("PIP_NO_INDEX", "1");
  env.set_default("PIP_DISABLE_PIP_VERSION_CHECK", "1");
  env.set_default("NPM_CONFIG_OFFLINE", "true");
  env.set_default("CARGO_NET_OFFLINE", "true");
  env.set_default("GIT_HTTP_PROXY", std::string(kBlackHole));
  env.set_default("GIT_HTTPS_PROXY", std::string(kBlackHole));
  env.set_default("GIT_SSH_COMMAND", std::string(kDeniedSsh));
  env.set_default("GIT_ALLOW_PROTOCOLS", "");
  append_git_switches(env, false);
}

platform::Status apply_proxy_variables(EnvironmentMap& env, std::optional<ProxyPorts> ports) {
  if (!ports) return platform::fail("Proxy ports missing for network policy");
  std::string http = fmt::format("http://127.0.0.1:{}", ports->http_port);

  std::vector<std::pair<std::string, std::string>> pairs;
  for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy",
                           "GIT_HTTP_PROXY", "GIT_HTTPS_PROXY"}) {
    pairs.emplace_back(name, http);
  }
  if (ports->socks_port != 0) {
    std::string socks = fmt::format("socks5://127.0.0.1:{}", ports->socks_port);
    for (const char* name : {"SOCKS_PROXY", "SOCKS5_PROXY", "socks_proxy", "socks5_proxy"}) {
      pairs.emplace_back(name, socks);
    }
  }
  pairs.emplace_back("ALL_PROXY", http);
  pairs.emplace_back("all_proxy", http);
  std::string no_proxy = merge_no_proxy(env);
  pairs.emplace_back("NO_PROXY", no_proxy);
  pairs.emplace_back("no_proxy", no_proxy);
  pairs.emplace_back("__VELTRO_SANDBOX_ENV_RESTORE", build_restore_snippet(pairs));

  for (auto& [name, value] : pairs) env.set(name, std::move(value));
  env.set_default("GIT_SSH_COMMAND", std::string(kDeniedSsh));
  env.set_default("GIT_ALLOW_PROTOCOLS", "http,https");
  append_git_switches(env, true);
  return {};
}

std::string merge_no_proxy(const EnvironmentMap& env) {
  std::set<std::string> hosts = {"localhost", "127.0.0.1", "::1"};
  if (const std::string* existing = env.find("NO_PROXY")) {
    std::string_view rest = *existing;
    for (;;) {
      size_t comma = rest.find(',');
      std::string_view piece = trim_white_space(rest.substr(0, comma));
      if (!piece.empty()) hosts.emplace(piece);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  std::string joined;
  for (const std::string& host : hosts) {
    if (!joined.empty()) joined += ',';
    joined += host;
  }
  return joined;
}

std::string build_restore_snippet(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string snippet;
  for (const auto& [name, value] : pairs) {
    std::string escaped;
    for (char c : value) escaped += c == '\'' ? std::string(R"('\'')") : std::string(1, c);
    if (!snippet.empty()) snippet += "; ";
    snippet += fmt::format("builtin export {}='{}'", name, escaped);
  }
  return snippet;
}

}  // namespace sandbox
