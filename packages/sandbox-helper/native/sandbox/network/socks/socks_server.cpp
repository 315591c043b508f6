/*
 * Serves SOCKS5 clients. Each accepted socket gets a coroutine that reads the greeting and the
 * method choice, then a request, under a hand-shake deadline. The coroutine then checks the
 * destination against the policy, connects out, replies, and hands both sockets to a tunnel. Each
 * refusal after the greeting gets a SOCKS reply before the error is returned. The listener writes
 * each connection's error to stderr instead of stopping.
 */
#include "packages/sandbox-helper/native/sandbox/network/socks/socks_server.hpp"

#include <fmt/format.h>

#include <cstring>

#include "packages/sandbox-helper/native/sandbox/network/connection/accept_loop.hpp"
#include "packages/sandbox-helper/native/sandbox/network/connection/destination_check.hpp"
#include "packages/sandbox-helper/native/sandbox/network/connection/handshake_deadline.hpp"
#include "packages/sandbox-helper/native/sandbox/network/connection/outgoing_connect.hpp"
#include "packages/sandbox-helper/native/sandbox/network/connection/tunnel.hpp"
#include "packages/sandbox-helper/native/sandbox/network/policy/request_target.hpp"
#include "packages/sandbox-helper/native/sandbox/network/socks/socks_wire.hpp"
#include "platform/standard_streams.hpp"
#include "platform/utf8.hpp"

namespace sandbox {
namespace {

// The relay's buffer per direction. Eight times the HTTP tunnel's: a 1 GiB transfer then
// takes an eighth of the send and receive calls, and a buffer exists only while bytes
// flow, so idle tunnels cost the same.
constexpr size_t kSocksRelayBufferSize = 64 * 1024;

// Reads exactly `size` bytes.
asio::awaitable<platform::Result<std::string>> read_exact(tcp::socket& client, size_t size,
                                                          const HandshakeDeadline& deadline) {
  // Sizing the string up front makes async_read fill exactly `size` bytes, or fail; a size of 0
  // yields an empty string.
  std::string bytes(size, '\0');
  error_code ec;
  co_await asio::async_read(client, asio::buffer(bytes), with_ec(ec));
  // Once the deadline has expired, the failure is reported as a hand-shake timeout instead of the
  // socket error.
  if (ec) {
    co_return platform::fail(
        socks_io_error(deadline.expired() ? handshake_timeout_error() : exact_read_error(ec)));
  }
  co_return bytes;
}

asio::awaitable<platform::Status> send_reply(tcp::socket& client, SocksReply code,
                                             std::string_view address) {
  // `address` goes into the reply as given: the request's own address bytes, an encoded bound
  // endpoint, or the unspecified address.
  std::string reply = socks_reply(code, address);
  error_code ec;
  co_await asio::async_write(client, asio::buffer(reply), with_ec(ec));
  if (ec) co_return platform::fail(socks_io_error(asio_error(ec)));
  co_return platform::Status{};
}

// The standard text of a 4- or 16-byte address: dotted decimal, or RFC 5952.
std::string address_text(const std::string& bytes) {
  // read_request passes exactly 4 or 16 bytes, chosen by the address type.
  if (bytes.size() == 4) {
    asio::ip::address_v4::bytes_type v4;
    std::memcpy(v4.data(), bytes.data(), v4.size());
    return asio::ip::address_v4(v4).to_string();
  }
  asio::ip::address_v6::bytes_type v6;
  std::memcpy(v6.data(), bytes.data(), std::min(v6.size(), bytes.size()));
  return asio::ip::address_v6(v6).to_string();
}

uint8_t byte_at(const std::string& bytes, size_t i) {
  // Reads the byte as unsigned, so values above 127 compare and format as 0..255.
  return static_cast<uint8_t>(bytes[i]);
}

// Greeting and method selection.
asio::awaitable<platform::Status> read_greeting(tcp::socket& client,
                                                const HandshakeDeadline& deadline) {
  // The greeting's two bytes are the version and the count of method bytes that follow; a count of
  // 0 is refused before anything is sent.
  auto head = co_await read_exact(client, 2, deadline);
  CO_TRY(head);
  if (byte_at(*head, 0) != kSocksVersion) {
    co_return platform::fail(
        socks_protocol_error(fmt::format("unsupported SOCKS version: {}", byte_at(*head, 0))));
  }
  if (byte_at(*head, 1) == 0) {
    co_return platform::fail(socks_protocol_error("no authentication methods"));
  }
  auto methods = co_await read_exact(client, byte_at(*head, 1), deadline);
  CO_TRY(methods);
  uint8_t method =
      choose_socks_method({reinterpret_cast<const uint8_t*>(methods->data()), methods->size()});
  // The selection is sent even when no method is acceptable, so the client gets that answer before
  // the connection is failed.
  const char selection[] = {static_cast<char>(kSocksVersion), static_cast<char>(method)};
  error_code ec;
  co_await asio::async_write(client, asio::buffer(selection), with_ec(ec));
  if (ec) co_return platform::fail(socks_io_error(asio_error(ec)));
  if (method == kMethodNoneAcceptable) {
    co_return platform::fail(socks_protocol_error("no acceptable authentication method"));
  }
  co_return platform::Status{};
}

asio::awaitable<platform::Result<SocksRequest>> read_request(tcp::socket& client,
                                                             const HandshakeDeadline& deadline) {
  // The request head holds the version, the command, a reserved byte that is not checked, and the
  // address type.
  auto head = co_await read_exact(client, 4, deadline);
  CO_TRY(head);
  if (byte_at(*head, 0) != kSocksVersion) {
    co_return platform::fail(socks_protocol_error(
        fmt::format("unsupported SOCKS version in request: {}", byte_at(*head, 0))));
  }
  SocksRequest request;
  request.command = byte_at(*head, 1);
  uint8_t type = byte_at(*head, 3);
  // address_bytes starts with the type byte and then gathers the address and port as received, so
  // replies can echo them unchanged.
  request.address_bytes = static_cast<char>(type);
  if (type == kAddressIpv4 || type == kAddressIpv6) {
    auto address = co_await read_exact(client, type == kAddressIpv4 ? 4 : 16, deadline);
    CO_TRY(address);
    request.address_bytes += *address;
    request.host = address_text(*address);
  } else if (type == kAddressDomain) {
    auto length = co_await read_exact(client, 1, deadline);
    CO_TRY(length);
    auto name = co_await read_exact(client, byte_at(*length, 0), deadline);
    CO_TRY(name);
    // The name must be valid UTF-8; its bytes become the host with no further checks here.
    if (!platform::is_utf8(*name))
      co_return platform::fail(socks_protocol_error("invalid domain encoding"));
    request.address_bytes += *length + *name;
    request.host = std::move(*name);
  } else {
    co_return platform::fail(
        socks_protocol_error(fmt::format("unsupported address type: {}", type)));
  }
  auto port = co_await read_exact(client, 2, deadline);
  CO_TRY(port);
  request.address_bytes += *port;
  // The port is big-endian: bytes 0x1F 0x90 give 0x1F << 8 | 0x90 = 8080.
  request.port = static_cast<uint16_t>(byte_at(*port, 0) << 8 | byte_at(*port, 1));
  co_return request;
}

}  // namespace

asio::awaitable<platform::Status> handle_socks_connection(tcp::socket client, ProxyState state) {
  // The deadline covers only the greeting and the request; it is disarmed once a request is read,
  // so the policy check and the outgoing connect are not bound by it.
  HandshakeDeadline deadline(client, state.shared->handshake_limit);
  CO_TRY(co_await read_greeting(client, deadline));
  auto request = co_await read_request(client, deadline);
  // A bad request still gets a general-failure reply with the unspecified address; if that reply
  // cannot be sent, its write error is returned instead of the read error.
  if (!request) {
    const std::string unspecified = unspecified_socks_address();
    CO_TRY(co_await send_reply(client, SocksReply::general_failure, unspecified));
    co_return platform::fail(std::move(request).error());
  }
  deadline.disarm();
  if (request->command != kCommandConnect) {
    CO_TRY(co_await send_reply(client, SocksReply::command_not_supported, request->address_bytes));
    co_return platform::fail(
        socks_protocol_error(fmt::format("unsupported command: {}", request->command)));
  }

  const Destination destination = read_destination(request->host, request->port);
  // Besides the decision, the check yields the resolved addresses and any look-up error that
  // connect_to_any is given.
  CheckedDestination checked = co_await check_destination(state, "socks5", destination);
  if (!checked.allowed) {
    CO_TRY(co_await send_reply(client, SocksReply::not_allowed, request->address_bytes));
    co_return platform::fail(
        socks_denied_error(fmt::format("{}:{} denied by policy", request->host, request->port)));
  }

  auto executor = client.get_executor();
  auto target =
      co_await connect_to_any(executor, checked.addresses, request->port, checked.lookup_error);
  if (!target) {
    // A refused connection maps to connection_refused; every other connect failure maps to
    // host_unreachable.
    SocksReply code = is_connection_refused(target.error()) ? SocksReply::connection_refused
                                                            : SocksReply::host_unreachable;
    CO_TRY(co_await send_reply(client, code, request->address_bytes));
    co_return platform::fail(socks_io_error(platform::Error(
        fmt::format("failed to connect to {}: {}", format_host_port(request->host, request->port),
                    target.error().text()))));
  }
  error_code ec;
  tcp::endpoint local = target->local_endpoint(ec);
  // When the outgoing socket's local endpoint cannot be read, the success reply carries the
  // unspecified address instead of failing the connection.
  const std::string bound = ec ? unspecified_socks_address() : encode_socks_address(local);
  CO_TRY(co_await send_reply(client, SocksReply::succeeded, bound));
  // The relay's own errors are dropped: the request has been answered.
  start_tunnel(
      std::move(client), std::move(*target), std::string(), [](platform::Status) {},
      kSocksRelayBufferSize);
  // Returns once the tunnel is started; from here the tunnel holds both sockets.
  co_return platform::Status{};
}

asio::awaitable<void> run_socks_listener(tcp::acceptor& listener, ProxyState state,
                                         PlaceConnection place) {
  // Captures the listener's state by reference, which lives in this coroutine's frame; each
  // connection gets its own copy, since handle_socks_connection takes ProxyState by value.
  std::function<void(tcp::socket)> serve = [&state](tcp::socket client) {
    auto executor = client.get_executor();
    asio::co_spawn(
        executor, handle_socks_connection(std::move(client), state),
        [](std::exception_ptr thrown, platform::Status status) {
          // An exception escaping the task is reported as a generic failure; either way only that
          // connection ends, with its error on stderr.
          if (thrown) status = platform::fail("connection task failed");
          if (!status) {
            platform::write_stderr_line("sandbox: SOCKS5 client error: " + status.error().text());
          }
        });
  };
  // Accept errors are written to stderr; whether accepting goes on is left to accept_forever.
  std::function<void(const error_code&)> report = [](const error_code& ec) {
    platform::write_stderr_line("sandbox: SOCKS5 accept error: " + asio_error(ec).text());
  };
  co_await accept_forever(listener, place, serve, report);
}

}  // namespace sandbox
