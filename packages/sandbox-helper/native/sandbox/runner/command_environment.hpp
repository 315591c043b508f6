#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "packages/sandbox-helper/native/sandbox/runner/environment_map.hpp"
#include "packages/sandbox-helper/native/sandbox/runner/network_mode.hpp"
#include "platform/error.hpp"

// The edits the runner makes to the command's environment, applied in this order:
// null-device values, pager defaults, then the variables of the network mode.
namespace sandbox {

// The null device the command's values name.
inline constexpr std::string_view kNullDevice = "/dev/null";

// A value that, trimmed of white space and with ASCII letters lowered, is exactly
// "/dev/null" or "\\\\dev\\\\null" (four backslashes each time) becomes the null device.
void rewrite_null_device_values(EnvironmentMap& env);

// Defaults: GIT_PAGER and PAGER "more.com", LESS empty.
void apply_pager_defaults(EnvironmentMap& env);

// Deny: SBX_NONET_ACTIVE=1 is set; the upper-case proxy variables (a black hole at port 9
// of the loopback address), NO_PROXY, the package tools' offline switches and Git's
// transport variables are defaults. Git's transport switches follow.
void apply_deny_variables(EnvironmentMap& env);

// Proxied: the proxy variables (HTTP, SOCKS when the proxy has a SOCKS port, ALL and
// NO_PROXY, both spellings) and __VELTRO_SANDBOX_ENV_RESTORE are set; Git's transport
// variables are defaults. Git's transport switches follow. Fails, leaving the map alone,
// when `ports` is absent.
//
// Git's transport switches are configuration entries of the command's own scope,
// GIT_CONFIG_KEY_<n> and GIT_CONFIG_VALUE_<n> from the inherited GIT_CONFIG_COUNT on, the
// count raised by 7: protocol.allow never, protocol.file.allow user, protocol.git.allow,
// protocol.ssh.allow and protocol.ext.allow never, protocol.http.allow and
// protocol.https.allow never offline and always in Proxied. An inherited count that Git
// refuses (one it cannot read, or one beyond the entries there are) is left alone, with
// nothing added. Git reads an inherited GIT_CONFIG_PARAMETERS after those entries, so the
// same switches are appended to it too, as `git -c` writes them; one that Git cannot read
// is left alone, and none is made. An inherited GIT_ALLOW_PROTOCOL is kept.
platform::Status apply_proxy_variables(EnvironmentMap& env, std::optional<ProxyPorts> ports);

// "localhost", "127.0.0.1", "::1" and the trimmed, non-empty pieces of NO_PROXY (the
// upper-case name only), each once, in byte order, joined with ",".
std::string merge_no_proxy(const EnvironmentMap& env);

// One line of shell re-applying the pairs: "builtin export NAME='value'" joined with
// "; ", a single quote in a value written as '\''.
std::string build_restore_snippet(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace sandbox
