/*
 * Turns a plain request's target and host field into either a text answer to send or an allowed
 * destination. The checks run in order: the target must parse, the scheme must be http, then the
 * destination check must allow it. The first check that fails decides the answer.
 */
#include "packages/sandbox-helper/native/sandbox/network/http/plain_decision.hpp"

#include "packages/sandbox-helper/native/sandbox/util/ascii.hpp"
#include "packages/sandbox-helper/native/sandbox/util/proxy_error.hpp"

namespace sandbox {

asio::awaitable<std::variant<TextAnswer, PlainDestination>> decide_plain_request(
    std::string_view target, std::optional<std::string_view> host_field, const ProxyState& state) {
  auto url = request_url(target, host_field);
  if (!url) {
    co_return TextAnswer{http::status::bad_request, proxy_request_error(url.error().text()).text()};
  }
  const Destination destination = read_destination(url->host, url->port);
  if (url->scheme != "http") {
    co_return TextAnswer{http::status::forbidden,
                         refuse_unsupported_scheme(state, url->scheme, destination)};
  }
  CheckedDestination checked = co_await check_destination(state, "http", destination);
  if (!checked.allowed) {
    co_return TextAnswer{http::status::forbidden, std::move(checked.blocked_page)};
  }
  // A host beyond ASCII falls back to the destination's name, the form the check saw, for the Host
  // sent onward.
  std::string origin_host = is_ascii(std::string_view(url->host)) ? url->host : destination.name;
  co_return PlainDestination{std::move(*url), std::move(origin_host), std::move(checked)};
}

}  // namespace sandbox
