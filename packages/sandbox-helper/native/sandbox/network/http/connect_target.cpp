/*
 * Turns a CONNECT authority into an open TCP socket to the target, or into the text answer to send
 * instead. It parses the authority, checks and records the destination, then connects to the
 * addresses the check returned. A failure at any step returns early with its status, so at most
 * one outcome leaves. Later tunnel failures are logged in the same session-tagged form.
 */
#include "packages/sandbox-helper/native/sandbox/network/http/connect_target.hpp"

#include <fmt/format.h>

#include "packages/sandbox-helper/native/sandbox/network/connection/destination_check.hpp"
#include "packages/sandbox-helper/native/sandbox/network/connection/outgoing_connect.hpp"
#include "packages/sandbox-helper/native/sandbox/network/policy/request_target.hpp"
#include "packages/sandbox-helper/native/sandbox/util/proxy_error.hpp"
#include "platform/standard_streams.hpp"

namespace sandbox {

asio::awaitable<std::variant<TextAnswer, tcp::socket>> open_connect_target(
    std::string_view authority, const ProxyState& state, asio::any_io_executor executor) {
  if (authority.empty()) {
    co_return TextAnswer{http::status::bad_request, "Missing CONNECT authority"};
  }
  auto parsed = parse_authority(authority, 443);
  if (!parsed) {
    co_return TextAnswer{http::status::bad_request,
                         proxy_request_error(parsed.error().text()).text()};
  }
  const Destination destination = read_destination(parsed->host, parsed->port);
  // The check decides from the host and port alone; a refusal brings its own blocked page, sent as
  // the 403 body.
  CheckedDestination checked = co_await check_destination(state, "connect", destination);
  if (!checked.allowed) {
    co_return TextAnswer{http::status::forbidden, std::move(checked.blocked_page)};
  }
  // The check's lookup error is passed along, so that a failure over an empty address list can say
  // why.
  auto target =
      co_await connect_to_any(executor, checked.addresses, destination.port, checked.lookup_error);
  if (!target) {
    const std::string& reason = target.error().text();
    platform::write_stderr_line(fmt::format(
        "sandbox: CONNECT target connection failed (session={}): {}", state.session_id, reason));
    co_return TextAnswer{http::status::bad_gateway, "Failed to connect to target: " + reason};
  }
  // The socket is moved into the variant, and the caller owns it from here.
  co_return std::move(*target);
}

void report_tunnel_error(const std::string& session_id, const platform::Error& error) {
  // The error text goes through proxy_request_error, as a rejected authority's does above.
  platform::write_stderr_line(fmt::format("sandbox: CONNECT tunnel error (session={}): {}",
                                          session_id, proxy_request_error(error.text()).text()));
}

}  // namespace sandbox
