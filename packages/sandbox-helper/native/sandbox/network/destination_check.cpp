#include "packages/sandbox-helper/native/sandbox/network/destination_check.hpp"


namespace sandbox {

// Provisional: every destination allowed, until the policy decision is wired in.
asio::awaitable<CheckedDestination> check_destination(const ProxyState&,
                                                      std::string_view, const std::string& host,
                                                      uint16_t port) {
  co_return [host, port] {
    CheckedDestination checked;
    checked.allowed = true;
    asio::io_context io;
    tcp::resolver resolver(io);
    error_code ec;
    auto results = resolver.resolve(host, std::to_string(port), ec);
    if (ec) checked.lookup_error = ec.message();
    for (const auto& entry : results) checked.addresses.push_back(entry.endpoint().address());
    return checked;
  }();
}

bool is_utf8(std::string_view) { return true; }

std::string format_host_port(std::string_view host, uint16_t port) {
  std::string h(host);
  if (h.find(':') != std::string::npos) h = "[" + h + "]";
  return h + ":" + std::to_string(port);
}

platform::Result<HostPort> parse_authority(std::string_view text, uint16_t default_port) {
  HostPort out{std::string(text), default_port};
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return out;
  out.host = std::string(text.substr(0, colon));
  if (out.host.size() >= 2 && out.host.front() == '[') out.host = out.host.substr(1, out.host.size() - 2);
  out.port = static_cast<uint16_t>(std::stoi(std::string(text.substr(colon + 1))));
  return out;
}

}  // namespace sandbox
