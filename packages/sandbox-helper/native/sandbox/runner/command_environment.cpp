#include "packages/sandbox-helper/native/sandbox/runner/command_environment.hpp"

#include <fmt/format.h>

#include <set>

#include "packages/sandbox-helper/native/sandbox/util/ascii.hpp"
#include "packages/sandbox-helper/native/sandbox/util/unicode_text.hpp"

namespace sandbox {
namespace {

constexpr std::string_view kBlackHole = "http://127.0.0.1:9";
constexpr std::string_view kDeniedSsh = "cmd /c exit 1";

// Git reads no GIT_ALLOW_PROTOCOLS; it reads GIT_ALLOW_PROTOCOL, a colon-separated list
// that refuses every transport it does not name. Local paths count as "file", so leaving
// that out would refuse local clones and submodules too.
constexpr std::string_view kGitOfflineProtocols = "file";
constexpr std::string_view kGitProxiedProtocols = "file:http:https";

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
  env.set_default("GIT_ALLOW_PROTOCOL", std::string(kGitOfflineProtocols));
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
  env.set_default("GIT_ALLOW_PROTOCOL", std::string(kGitProxiedProtocols));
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
