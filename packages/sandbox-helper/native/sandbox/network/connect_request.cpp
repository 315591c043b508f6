/*
 * Answers an HTTP CONNECT request and, if the policy allows it, turns the client connection into a
 * raw tunnel. The target's authority is parsed as host and port, checked against the policy, then
 * connected using the addresses the check returned. A bad target gets a 400, a refused one a 403
 * with the blocked page, and a failed connection a 502. On success the client's socket, the new
 * connection and any bytes the client already sent go to start_tunnel.
 */
#include <fmt/format.h>

#include "packages/sandbox-helper/native/sandbox/network/destination_check.hpp"
#include "packages/sandbox-helper/native/sandbox/network/http_date.hpp"
#include "packages/sandbox-helper/native/sandbox/network/outgoing_connect.hpp"
#include "packages/sandbox-helper/native/sandbox/network/proxy_request.hpp"
#include "packages/sandbox-helper/native/sandbox/network/request_target.hpp"
#include "packages/sandbox-helper/native/sandbox/network/stderr_line.hpp"
#include "packages/sandbox-helper/native/sandbox/network/text_response.hpp"
#include "packages/sandbox-helper/native/sandbox/network/tunnel.hpp"

namespace sandbox {
namespace {

// The authority of a CONNECT target: the whole authority form ("host:port"), or the part
// after "//" of an absolute one; nothing for an origin form.
std::string_view connect_authority(std::string_view target) {
  // Empty or origin-form targets such as "/path" give no authority, which the caller answers with
  // a 400.
  if (target.empty() || target.front() == '/') return {};
  if (auto scheme_end = target.find("://"); scheme_end != std::string_view::npos) {
    target.remove_prefix(scheme_end + 3);
    return target.substr(0, target.find_first_of("/?#"));
  }
  return target;
}

void report_tunnel_error(const std::string& session_id, const platform::Error& error) {
  write_stderr_line(
      fmt::format("sandbox: CONNECT tunnel error (session={}): proxy request error: {}", session_id,
                  error.text()));
}

}  // namespace

asio::awaitable<AfterRequest> handle_connect_request(Http1Client& client, const ProxyState& state) {
  auto& request = client.parser.get();
  std::string_view authority = connect_authority(request.target());
  if (authority.empty()) {
    const std::string text = "Missing CONNECT authority";
    co_return co_await answer_text(client, http::status::bad_request, text);
  }
  // A port missing from the authority defaults to 443, so "a.com" becomes a.com port 443.
  auto destination = parse_authority(authority, 443);
  if (!destination) {
    const std::string text = "proxy request error: " + destination.error().text();
    co_return co_await answer_text(client, http::status::bad_request, text);
  }

  CheckedDestination checked =
      co_await check_destination(state, "connect", destination->host, destination->port);
  if (!checked.allowed) {
    co_return co_await answer_text(client, http::status::forbidden, checked.blocked_page);
  }

  auto executor = client.socket.get_executor();
  // Connection uses the addresses the destination check already resolved. Any lookup error it
  // recorded is passed along, so a failure can report that error.
  auto target =
      co_await connect_to_any(executor, checked.addresses, destination->port, checked.lookup_error);
  if (!target) {
    const std::string& reason = target.error().text();
    write_stderr_line(fmt::format("sandbox: CONNECT target connection failed (session={}): {}",
                                  state.session_id, reason));
    const std::string text = "Failed to connect to target: " + reason;
    co_return co_await answer_text(client, http::status::bad_gateway, text);
  }

  // 200 with the date and no framing: nothing after it is HTTP any more.
  http::response<http::empty_body> ok(http::status::ok, request.version());
  ok.set(http::field::date, http_date(std::chrono::system_clock::now()));
  error_code ec;
  co_await http::async_write(client.socket, ok, with_ec(ec));
  if (ec) {
    report_tunnel_error(state.session_id, asio_error(ec));
    co_return AfterRequest::close;
  }
  // Bytes the client sent right after the CONNECT head may already be in the parser's buffer. They
  // are handed to the tunnel as the client's first data so they are not lost, and the buffer is
  // emptied.
  auto pending = client.buffer.data();
  std::string client_first(static_cast<const char*>(pending.data()), pending.size());
  client.buffer.consume(pending.size());
  // The callback keeps its own copy of the session id, so reporting a tunnel failure does not
  // depend on `state`.
  std::function<void(platform::Status)> done = [session_id = state.session_id](auto status) {
    if (!status) report_tunnel_error(session_id, status.error());
  };
  start_tunnel(std::move(client.socket), std::move(*target), std::move(client_first),
               std::move(done));
  // Tells the caller that the socket has been moved into the tunnel and must no longer be used.
  co_return AfterRequest::handed_over;
}

}  // namespace sandbox
