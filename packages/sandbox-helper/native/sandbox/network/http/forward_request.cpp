// The plain road: a request forwarded to its origin over a connection of its own, the
// response streamed back unchanged. Bodies go through a fixed buffer both ways, so a
// transfer of any size holds the same memory.

#include "packages/sandbox-helper/native/sandbox/network/http/forward_request.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

#include "packages/sandbox-helper/native/sandbox/network/connection/outgoing_connect.hpp"
#include "packages/sandbox-helper/native/sandbox/network/connection/tunnel.hpp"
#include "packages/sandbox-helper/native/sandbox/network/http/http_date.hpp"
#include "packages/sandbox-helper/native/sandbox/network/http/plain_decision.hpp"
#include "packages/sandbox-helper/native/sandbox/network/http/text_response.hpp"
#include "packages/sandbox-helper/native/sandbox/util/proxy_error.hpp"

namespace sandbox {
namespace {

constexpr size_t kBodyChunk = 64 * 1024;

using UpstreamRequest = http::request<http::buffer_body>;

// Length framing that two parties could read differently (request smuggling): both a
// length and a transfer coding, or differing lengths.
std::optional<std::string> conflicting_lengths(const http::fields& fields) {
  auto lengths = fields.equal_range(http::field::content_length);
  bool has_length = lengths.first != lengths.second;
  if (has_length && fields.count(http::field::transfer_encoding) > 0) {
    return "both Content-Length and Transfer-Encoding";
  }
  for (auto it = lengths.first; it != lengths.second; ++it) {
    if (it->value() != lengths.first->value()) return "differing Content-Length values";
  }
  return std::nullopt;
}

// Every Transfer-Encoding value in order, as one list: the codings the parser read the
// body by, where a repeated field counts as a whole.
std::string transfer_codings(const http::fields& fields) {
  std::string codings;
  for (auto [it, end] = fields.equal_range(http::field::transfer_encoding); it != end; ++it) {
    if (!codings.empty()) codings += ", ";
    codings += it->value();
  }
  return codings;
}

// `text` without the spaces and tabs around it.
std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The elements of a comma-separated list, each trimmed (empty ones kept).
std::vector<std::string_view> list_elements(std::string_view list) {
  std::vector<std::string_view> elements;
  for (;;) {
    size_t comma = list.find(',');
    elements.push_back(trim_ows(list.substr(0, comma)));
    if (comma == std::string_view::npos) return elements;
    list.remove_prefix(comma + 1);
  }
}

// Whether Beast reads `codings`, as one field, as a chunked body: only when its first
// "chunked" is its last coding. A parameter, or a byte a coding cannot hold, ends the
// list where it stands.
bool read_as_chunked(std::string_view codings) {
  http::token_list list{codings};
  auto chunked = std::find_if(list.begin(), list.end(), [](std::string_view coding) {
    return beast::iequals(coding, "chunked");
  });
  return chunked != list.end() && std::next(chunked) == list.end();
}

// How a reader that splits `codings` at its commas alone frames the body, as the origin
// or a client may: chunked when the last element is chunked as it stands. `chunked_twice`:
// chunked is named more than once, parameters aside.
struct ListReading {
  bool ends_in_chunked = false;
  bool chunked_twice = false;
};

ListReading read_by_commas(std::string_view codings) {
  auto elements = list_elements(codings);
  auto names_chunked = [](std::string_view element) {
    return beast::iequals(trim_ows(element.substr(0, element.find(';'))), "chunked");
  };
  return {beast::iequals(elements.back(), "chunked"),
          std::count_if(elements.begin(), elements.end(), names_chunked) > 1};
}

// A request body can be framed only by a length or by chunked as the last coding, and only
// as every reader of the head reads it: the proxy's parser, the origin (which takes the
// last coding) and the one field that goes on. Where they differ, the body reaches the
// origin framed otherwise than its head says, or not at all while it is read here as the
// client's next request.
std::optional<std::string> ambiguous_framing(const RequestParser& parser) {
  const auto& fields = parser.get();
  if (auto conflict = conflicting_lengths(fields)) return conflict;
  if (fields.count(http::field::transfer_encoding) == 0) return std::nullopt;
  std::string codings = transfer_codings(fields);
  ListReading list = read_by_commas(codings);
  if (!list.ends_in_chunked) return "a Transfer-Encoding that does not end in chunked";
  if (list.chunked_twice) return "chunked more than once in Transfer-Encoding";
  if (!parser.chunked() || !read_as_chunked(codings)) {
    return "a Transfer-Encoding that does not read as a list of codings";
  }
  return std::nullopt;
}

// Whether every reader of a response head, its Transfer-Encoding folded into one field,
// frames the body alike: the proxy's parser, the serializer (which reads the field that
// goes on) and a client reading that field by its commas, for whom a chunked list names
// chunked once. A list the parser reads to the connection's end while a client reads it as
// chunked would pass the client whatever the origin sends after the last chunk as the
// answer to its next request; the other way round the client would read the next answer
// into this body.
bool framed_alike(const ResponseParser& parser) {
  const auto& response = parser.get();
  if (parser.chunked() != response.chunked()) return false;
  if (response.count(http::field::transfer_encoding) == 0) return true;
  ListReading list = read_by_commas(transfer_codings(response));
  return list.ends_in_chunked == parser.chunked() && !(parser.chunked() && list.chunked_twice);
}

// Whether the client asked to switch protocols: an HTTP/1.1 request naming a protocol in
// Upgrade, with "upgrade" among its Connection options. Only then may a 101 join the
// connections; a client that asked for nothing reads a 101 as a final answer and sends
// its next request on, which the origin would then get undecided.
bool asks_to_switch(const http::request<http::buffer_body>& request) {
  if (request.version() < 11) return false;
  auto upgrade = request.find(http::field::upgrade);
  if (upgrade == request.end() || trim_ows(upgrade->value()).empty()) return false;
  for (auto [it, end] = request.equal_range(http::field::connection); it != end; ++it) {
    auto options = list_elements(it->value());
    if (std::any_of(options.begin(), options.end(),
                    [](std::string_view option) { return beast::iequals(option, "upgrade"); })) {
      return true;
    }
  }
  return false;
}

// Repeated Transfer-Encoding fields become one that lists them all. The serializer frames
// the body by the first field alone, so the head that goes on must say what the body is.
void fold_transfer_codings(http::fields& fields) {
  if (fields.count(http::field::transfer_encoding) < 2) return;
  std::string codings = transfer_codings(fields);
  fields.set(http::field::transfer_encoding, codings);
}

// The request the origin gets: the client's method and version, the path and query as
// the target, each header name once with its first value (Transfer-Encoding with all of
// them), the proxy's own fields left out, and `host` naming the destination.
UpstreamRequest upstream_request(const http::request<http::buffer_body>& request,
                                 const PlainDestination& destination) {
  UpstreamRequest upstream;
  upstream.method_string(request.method_string());
  upstream.target(destination.target.path_and_query);
  upstream.version(request.version());
  for (const auto& field : request) {
    std::string_view name = field.name_string();
    if (beast::iequals(name, "proxy-authorization") || beast::iequals(name, "proxy-connection")) {
      continue;
    }
    if (upstream.find(name) != upstream.end()) continue;  // a repeated name travels once
    if (field.name() == http::field::host) continue;
    if (field.name() == http::field::transfer_encoding) {
      upstream.insert(name, transfer_codings(request));
      continue;
    }
    upstream.insert(name, field.value());
  }
  upstream.set(http::field::host,
               format_host_port(destination.origin_host, destination.target.port));
  return upstream;
}

// True when `addresses` hold one of this machine's own addresses and `port` is the
// proxy's HTTP port: forwarding there would send the request back into the proxy.
bool loops_back(const std::vector<asio::ip::address>& addresses, uint16_t port,
                uint16_t http_port) {
  if (port != http_port) return false;
  for (const auto& address : addresses) {
    if (address.is_loopback() || address.is_unspecified()) return true;
    if (address.is_v6() && address.to_v6().is_v4_mapped() &&
        asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).is_loopback()) {
      return true;
    }
  }
  return false;
}

// How a body relay ended: the whole body went through, or which side failed and how.
enum class RelayEnd { done, source_failed, sink_failed };
struct Relayed {
  RelayEnd end = RelayEnd::done;
  error_code error;
};

// Copies a message body from `parser` (reading `from`) through `serializer` (writing
// `to`), one chunk at a time; the serializer writes the head first.
//
// The chunk and the read buffer's room are sized to the body, up to kBodyChunk: a small
// body costs a small allocation, a large one is read and written 64 KiB at a time (the
// read buffer would otherwise stay at its first 512 bytes). The read buffer gives the room
// back afterwards, since it lives on with an idle connection.
template <bool isRequest, class Parser, class Message>
asio::awaitable<Relayed> relay_body(tcp::socket& from, beast::flat_buffer& buffer, Parser& parser,
                                    tcp::socket& to,
                                    http::serializer<isRequest, http::buffer_body>& out,
                                    Message& message) {
  size_t chunk_size = kBodyChunk;
  if (auto left = parser.content_length_remaining()) {
    chunk_size = static_cast<size_t>(std::clamp<uint64_t>(*left, 1, kBodyChunk));
  }
  auto chunk = std::make_unique_for_overwrite<char[]>(chunk_size);
  if (!parser.is_done() && chunk_size == kBodyChunk) buffer.reserve(kBodyChunk);
  struct GiveBack {
    beast::flat_buffer& buffer;
    ~GiveBack() { buffer.shrink_to_fit(); }
  } give_back{buffer};
  error_code ec;
  do {
    if (!parser.is_done()) {
      parser.get().body().data = chunk.get();
      parser.get().body().size = chunk_size;
      co_await http::async_read_some(from, buffer, parser, with_ec(ec));
      if (ec == http::error::need_buffer) ec = {};
      if (ec) co_return Relayed{RelayEnd::source_failed, ec};
      size_t got = chunk_size - parser.get().body().size;
      // A read that ended inside chunk framing gives no body bytes. Writing an empty
      // buffer would put a zero-length chunk, the end of a chunked body, on the wire.
      if (got == 0 && !parser.is_done()) continue;
      message.body().data = got == 0 ? nullptr : chunk.get();
      message.body().size = got;
      message.body().more = !parser.is_done();
    } else {
      message.body().data = nullptr;
      message.body().size = 0;
      message.body().more = false;
    }
    co_await http::async_write(to, out, with_ec(ec));
    if (ec == http::error::need_buffer) ec = {};
    if (ec) co_return Relayed{RelayEnd::sink_failed, ec};
  } while (!out.is_done());
  co_return Relayed{};
}

// Ends a client connection whose response broke off after its head went out. Nothing can
// be answered any more; a reset rather than an orderly close, so that a client reading a
// body delimited by the end of the connection cannot take the broken one as complete.
void abort_connection(tcp::socket& socket) {
  error_code ignored;
  socket.set_option(asio::socket_base::linger(true, 0), ignored);
  socket.close(ignored);
}

// The request body's relay, running beside the wait for the response.
struct BodyRelay {
  explicit BodyRelay(asio::any_io_executor executor) : finished(executor) {}
  asio::awaitable<void> wait() {
    if (!done) co_await wait_until_woken(finished);
  }
  // Whether the client's own body broke off (malformed, or the client went away).
  bool client_failed() const { return done && relayed.end == RelayEnd::source_failed; }
  bool done = false;
  Relayed relayed;
  asio::steady_timer finished;
};

asio::awaitable<void> relay_request_body(BodyRelay& body, Http1Client& client, tcp::socket& origin,
                                         http::request_serializer<http::buffer_body>& out,
                                         UpstreamRequest& upstream) {
  body.relayed =
      co_await relay_body<true>(client.socket, client.buffer, client.parser, origin, out, upstream);
  // A client that stops mid-body leaves a request that can never be completed: drop the
  // origin connection, which ends the wait for its answer. An origin that stopped reading
  // may still answer, so its response is read on.
  if (body.relayed.end == RelayEnd::source_failed) {
    error_code ignored;
    origin.close(ignored);
  }
  body.done = true;
  body.finished.cancel();
}

// Passes the origin's answer back: interim (1xx) heads as they come, then the final
// response with its body; a protocol switch (101) the client asked for joins both
// connections as a tunnel, one it did not ask for is a bad gateway.
asio::awaitable<AfterRequest> relay_response(Http1Client& client, tcp::socket& origin,
                                             const http::request<http::buffer_body>& request,
                                             const BodyRelay& body) {
  beast::flat_buffer origin_buffer(kRequestHeadLimit);
  error_code ec;
  for (;;) {
    ResponseParser parser;
    parser.header_limit(kRequestHeadLimit);
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    if (request.method() == http::verb::head) parser.skip(true);
    co_await http::async_read_header(origin, origin_buffer, parser, with_ec(ec));
    if (ec) {
      // A client whose body broke off had the origin connection dropped under this read:
      // its own fault. Every other failure to read a head is the origin's: one it ended
      // early, or one the proxy cannot read.
      if (body.client_failed()) {
        const std::string text = proxy_request_error("error reading the request body: " +
                                                     asio_error(body.relayed.error).text())
                                     .text();
        co_await answer_text(client, http::status::bad_request, text);
        co_return AfterRequest::close;
      }
      const std::string text = "error reading the response: " + asio_error(ec).text();
      co_await answer_text(client, http::status::bad_gateway, text);
      co_return AfterRequest::close;
    }
    auto& response = parser.get();
    if (auto conflict = conflicting_lengths(response)) {
      const std::string text =
          "error reading the response: ambiguous message framing: " + *conflict;
      co_await answer_text(client, http::status::bad_gateway, text);
      co_return AfterRequest::close;
    }
    if (response.result() == http::status::switching_protocols && !asks_to_switch(request)) {
      // The client's connection stays HTTP; the origin's, which has left HTTP, goes.
      error_code ignored;
      origin.close(ignored);
      const std::string text =
          "error reading the response: a switch of protocols the request did not ask for";
      co_return co_await answer_text(client, http::status::bad_gateway, text);
    }
    fold_transfer_codings(response);
    if (response.find(http::field::date) == response.end()) {
      response.set(http::field::date, http_date(std::chrono::system_clock::now()));
    }
    unsigned status = response.result_int();
    bool keep_alive = response.keep_alive() && request.keep_alive();
    http::response_serializer<http::buffer_body> out(response);
    if (parser.is_done()) {
      // No body follows the head (a 1xx, 204 or 304, the answer to a HEAD, a length of 0):
      // the head alone goes on, whatever framing it names. A serializer would end a
      // "chunked" head with a last chunk, read by the client as the start of its next answer.
      co_await http::async_write_header(client.socket, out, with_ec(ec));
      if (ec) co_return AfterRequest::close;
      if (status == 101) {
        // Whatever follows the switch belongs to the new protocol: join the connections.
        auto early = origin_buffer.data();
        if (early.size() > 0) {
          co_await asio::async_write(client.socket, early, with_ec(ec));
          if (ec) co_return AfterRequest::close;
        }
        co_return AfterRequest::handed_over;
      }
      if (status < 200) continue;
      co_return keep_alive ? AfterRequest::next_request : AfterRequest::close;
    }
    if (!framed_alike(parser)) {
      const std::string text =
          "error reading the response: ambiguous message framing: a Transfer-Encoding read two "
          "ways";
      co_await answer_text(client, http::status::bad_gateway, text);
      co_return AfterRequest::close;
    }
    if ((co_await relay_body<false>(origin, origin_buffer, parser, client.socket, out, response))
            .end != RelayEnd::done) {
      abort_connection(client.socket);
      co_return AfterRequest::close;
    }
    co_return keep_alive && !out.get().need_eof() ? AfterRequest::next_request
                                                  : AfterRequest::close;
  }
}

}  // namespace

asio::awaitable<AfterRequest> forward_plain_request(Http1Client& client, const ProxyState& state) {
  auto& request = client.parser.get();
  // Anything left unanswered of the request body makes the connection unusable.
  auto after_answer = [&client](AfterRequest after) {
    return after == AfterRequest::next_request && !client.parser.is_done() ? AfterRequest::close
                                                                           : after;
  };
  if (auto reason = ambiguous_framing(client.parser)) {
    const std::string text = proxy_request_error("ambiguous message framing: " + *reason).text();
    co_await answer_text(client, http::status::bad_request, text);
    co_return AfterRequest::close;
  }
  auto host_field = request.find(http::field::host);
  std::optional<std::string_view> host;
  if (host_field != request.end()) host = host_field->value();
  auto decided = co_await decide_plain_request(request.target(), host, state);
  if (auto* refused = std::get_if<TextAnswer>(&decided)) {
    co_return after_answer(co_await answer_text(client, refused->status, refused->text));
  }
  auto& destination = std::get<PlainDestination>(decided);
  const RequestTarget& target = destination.target;
  const CheckedDestination& checked = destination.checked;
  if (loops_back(checked.addresses, target.port, state.http_port)) {
    const std::string text = proxy_request_error("the destination is this proxy").text();
    co_return after_answer(co_await answer_text(client, http::status::bad_request, text));
  }

  auto executor = client.socket.get_executor();
  auto origin =
      co_await connect_to_any(executor, checked.addresses, target.port, checked.lookup_error);
  if (!origin) {
    const std::string text = "error trying to connect: " + origin.error().text();
    co_return after_answer(co_await answer_text(client, http::status::bad_request, text));
  }

  // The request head, then its body as it arrives, while the response is awaited: the
  // origin may answer early, and a client that waits for "100 Continue" sends its body
  // only once the origin's interim answer has reached it.
  UpstreamRequest upstream = upstream_request(request, destination);
  http::request_serializer<http::buffer_body> request_out(upstream);
  error_code ec;
  upstream.body().data = nullptr;
  upstream.body().size = 0;
  upstream.body().more = !client.parser.is_done();
  co_await http::async_write_header(*origin, request_out, with_ec(ec));
  if (ec) co_return AfterRequest::close;
  BodyRelay body(executor);
  if (client.parser.is_done()) {
    body.done = true;  // no body: the head was the whole request
  } else {
    asio::co_spawn(executor, relay_request_body(body, client, *origin, request_out, upstream),
                   asio::detached);
  }
  AfterRequest after = co_await relay_response(client, *origin, request, body);
  if (!body.done) {
    // The answer is complete but the body is not: stop reading it.
    client.socket.cancel(ec);
    origin->cancel(ec);
    after = AfterRequest::close;
  }
  co_await body.wait();
  if (after == AfterRequest::handed_over) {
    std::function<void(platform::Status)> done = [](platform::Status) {};
    start_tunnel(std::move(client.socket), std::move(*origin), take_read_ahead(client),
                 std::move(done));
    co_return after;
  }
  if (after == AfterRequest::next_request &&
      (body.relayed.end != RelayEnd::done || !client.parser.is_done())) {
    after = AfterRequest::close;
  }
  co_return after;
}

}  // namespace sandbox
