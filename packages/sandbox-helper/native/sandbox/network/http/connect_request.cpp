#include "packages/sandbox-helper/native/sandbox/network/http/connect_request.hpp"

#include "packages/sandbox-helper/native/sandbox/network/connection/tunnel.hpp"
#include "packages/sandbox-helper/native/sandbox/network/http/connect_target.hpp"
#include "packages/sandbox-helper/native/sandbox/network/http/http_date.hpp"
#include "packages/sandbox-helper/native/sandbox/network/http/text_response.hpp"

namespace sandbox {
namespace {

// The authority of a CONNECT target: the whole authority form ("host:port"), or the part
// after "//" of an absolute one; nothing for an origin form.
std::string_view connect_authority(std::string_view target) {
  if (target.empty() || target.front() == '/') return {};
  if (auto scheme_end = target.find("://"); scheme_end != std::string_view::npos) {
    target.remove_prefix(scheme_end + 3);
    return target.substr(0, target.find_first_of("/?#"));
  }
  return target;
}

}  // namespace

asio::awaitable<AfterRequest> handle_connect_request(Http1Client& client, const ProxyState& state) {
  auto& request = client.parser.get();
  auto opened = co_await open_connect_target(connect_authority(request.target()), state,
                                             client.socket.get_executor());
  if (auto* answer = std::get_if<TextAnswer>(&opened)) {
    co_return co_await answer_text(client, answer->status, answer->text);
  }
  auto& target = std::get<tcp::socket>(opened);

  // 200 with the date and no framing: nothing after it is HTTP any more.
  http::response<http::empty_body> ok(http::status::ok, request.version());
  ok.set(http::field::date, http_date(std::chrono::system_clock::now()));
  error_code ec;
  co_await http::async_write(client.socket, ok, with_ec(ec));
  if (ec) {
    report_tunnel_error(state.session_id, asio_error(ec));
    co_return AfterRequest::close;
  }
  std::function<void(platform::Status)> done = [session_id = state.session_id](auto status) {
    if (!status) report_tunnel_error(session_id, status.error());
  };
  start_tunnel(std::move(client.socket), std::move(target), take_read_ahead(client),
               std::move(done));
  co_return AfterRequest::handed_over;
}

}  // namespace sandbox
