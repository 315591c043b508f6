#include "packages/sandbox-helper/native/sandbox/network/http/h2_connection.hpp"

#include <array>
#include <map>
#include <memory>
#include <optional>

#include "packages/sandbox-helper/native/sandbox/network/http/connect_target.hpp"
#include "packages/sandbox-helper/native/sandbox/network/http/h2_session.hpp"
#include "packages/sandbox-helper/native/sandbox/network/http/h2_tunnel.hpp"
#include "packages/sandbox-helper/native/sandbox/network/http/http_date.hpp"
#include "packages/sandbox-helper/native/sandbox/network/http/plain_decision.hpp"

namespace sandbox {
namespace {

constexpr size_t kReadSize = 65536;
// One socket write gathers about this much.
constexpr size_t kWriteSize = 262144;
// While a write is stuck and this many frames wait behind it, the client is not read: a
// client that sends requests (or pings) without reading the answers is held back here.
constexpr size_t kMaxQueuedFrames = 1024;
// A connection being closed reads and drops what the client still sends, so that the
// client is not reset before it has read the last frames (its GOAWAY); at most this long.
constexpr auto kLinger = std::chrono::seconds(5);

// A response body held whole: the proxy's own plain-text answers.
class TextBody : public H2BodySource {
 public:
  explicit TextBody(std::string text) : text_(std::move(text)) {}
  BodyChunk read(std::span<uint8_t> into) override {
    size_t n = std::min(into.size(), text_.size() - sent_);
    std::copy_n(text_.data() + sent_, n, into.data());
    sent_ += n;
    return BodyChunk{n, sent_ == text_.size(), false};
  }

 private:
  std::string text_;
  size_t sent_ = 0;
};

// One request stream: its header fields as far as the proxy reads them, then its answer
// or its tunnel.
struct H2Stream {
  explicit H2Stream(int32_t id) : id(id) {}
  int32_t id;
  std::string method, scheme, authority, path;
  std::optional<std::string> host;
  size_t header_bytes = 0;
  bool closed = false;
  bool request_ended = false;
  // CONNECT request bytes that came before the tunnel; their window is still out.
  std::string early;
  // Request bytes nobody reads (a plain request, or a refused CONNECT): dropped at once.
  bool drop_body = false;
  std::unique_ptr<TextBody> answer;
  std::shared_ptr<H2Tunnel> tunnel;
};

class H2Connection : public H2Handler, public std::enable_shared_from_this<H2Connection> {
 public:
  H2Connection(tcp::socket socket, ProxyState state)
      : socket_(std::move(socket)),
        state_(std::move(state)),
        output_ready_(socket_.get_executor()),
        output_sent_(socket_.get_executor()),
        linger_(socket_.get_executor()) {}

  asio::awaitable<void> run(std::string already_read);

  void begin_request(int32_t id) override { streams_[id] = std::make_shared<H2Stream>(id); }
  bool header(int32_t id, std::string_view name, std::string_view value) override;
  void request_ready(int32_t id) override;
  void data(int32_t id, std::span<const uint8_t> bytes) override;
  void request_ended(int32_t id) override;
  void stream_closed(int32_t id) override;

 private:
  // Tasks of the connection take `self` when spawned, so that it outlives them.
  asio::awaitable<void> write_loop(std::shared_ptr<H2Connection> self);
  asio::awaitable<void> handle(std::shared_ptr<H2Connection> self,
                               std::shared_ptr<H2Stream> stream);
  asio::awaitable<void> open_tunnel(std::shared_ptr<H2Stream> stream);
  asio::awaitable<void> answer_plain(std::shared_ptr<H2Stream> stream);
  void answer_text(H2Stream& stream, const TextAnswer& answer);
  void start_tunnel(H2Stream& stream, tcp::socket target);
  void drop_early(H2Stream& stream);
  bool gone(const H2Stream& stream) const { return ended_ || stream.closed; }
  H2Stream* find(int32_t id) {
    auto it = streams_.find(id);
    return it == streams_.end() ? nullptr : it->second.get();
  }
  void flush() { output_ready_.cancel(); }
  void begin_close();
  void end();

  tcp::socket socket_;
  ProxyState state_;
  std::map<int32_t, std::shared_ptr<H2Stream>> streams_;
  asio::steady_timer output_ready_;  // woken when the session may have frames to send
  asio::steady_timer output_sent_;   // woken when a socket write completed
  asio::steady_timer linger_;        // ends a closing connection the client keeps open
  bool writing_ = false;
  bool closing_ = false;  // the session is over; its last frames go out, input is dropped
  bool ended_ = false;
  // Last, so it goes first: its data sources live in the streams.
  std::unique_ptr<H2Session> session_;
};

bool H2Connection::header(int32_t id, std::string_view name, std::string_view value) {
  H2Stream* stream = find(id);
  if (!stream) return true;
  // The size a header list counts with (RFC 9113): name, value and 32 bytes per field.
  stream->header_bytes += name.size() + value.size() + 32;
  if (stream->header_bytes > kH2MaxHeaderListSize) return false;
  if (name == ":method") {
    stream->method = value;
  } else if (name == ":scheme") {
    stream->scheme = value;
  } else if (name == ":authority") {
    stream->authority = value;
  } else if (name == ":path") {
    stream->path = value;
  } else if (name == "host" && !stream->host) {
    stream->host = std::string(value);
  }
  return true;
}

void H2Connection::request_ready(int32_t id) {
  auto it = streams_.find(id);
  if (it == streams_.end()) return;
  it->second->drop_body = it->second->method != "CONNECT";
  asio::co_spawn(socket_.get_executor(), handle(shared_from_this(), it->second), asio::detached);
}

void H2Connection::data(int32_t id, std::span<const uint8_t> bytes) {
  H2Stream* stream = find(id);
  if (!stream || stream->drop_body) {
    session_->consume(id, bytes.size());
  } else if (stream->tunnel) {
    stream->tunnel->client_data(bytes);
  } else {
    stream->early.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
}

void H2Connection::request_ended(int32_t id) {
  H2Stream* stream = find(id);
  if (!stream) return;
  stream->request_ended = true;
  if (stream->tunnel) stream->tunnel->client_ended();
}

void H2Connection::stream_closed(int32_t id) {
  auto it = streams_.find(id);
  if (it == streams_.end()) return;
  H2Stream& stream = *it->second;
  stream.closed = true;
  drop_early(stream);
  if (stream.tunnel) session_->consume(id, stream.tunnel->close());
  streams_.erase(it);
}

// Request bytes that will never be used give their connection window back.
void H2Connection::drop_early(H2Stream& stream) {
  if (!stream.early.empty()) session_->consume(stream.id, stream.early.size());
  stream.early = std::string();
  stream.drop_body = true;
}

void H2Connection::answer_text(H2Stream& stream, const TextAnswer& answer) {
  if (gone(stream)) return;
  drop_early(stream);
  stream.answer = std::make_unique<TextBody>(answer.text);
  std::vector<std::pair<std::string, std::string>> fields = {
      {"content-type", "text/plain"},
      {"content-length", std::to_string(answer.text.size())},
      {"date", http_date(std::chrono::system_clock::now())},
  };
  session_->respond(stream.id, static_cast<unsigned>(answer.status), fields, stream.answer.get());
  flush();
}

void H2Connection::start_tunnel(H2Stream& stream, tcp::socket target) {
  int32_t id = stream.id;
  // The tunnel calls these only while its stream is open, so the connection is alive.
  H2Tunnel::Port port{
      .consume =
          [this, id](size_t bytes) {
            session_->consume(id, bytes);
            flush();
          },
      .resume =
          [this, id] {
            session_->resume(id);
            flush();
          },
      .fail =
          [this, id](const platform::Error& error) {
            report_tunnel_error(state_.session_id, error);
            if (H2Stream* failed = find(id)) session_->consume(id, failed->tunnel->close());
            session_->reset(id, NGHTTP2_CONNECT_ERROR);
            flush();
          },
  };
  stream.tunnel = std::make_shared<H2Tunnel>(std::move(target), std::move(port));
  std::string early = std::exchange(stream.early, std::string());
  stream.tunnel->start(std::span(reinterpret_cast<const uint8_t*>(early.data()), early.size()),
                       stream.request_ended);
  std::vector<std::pair<std::string, std::string>> fields = {
      {"date", http_date(std::chrono::system_clock::now())},
  };
  session_->respond(id, 200, fields, stream.tunnel.get());
  flush();
}

asio::awaitable<void> H2Connection::open_tunnel(std::shared_ptr<H2Stream> stream) {
  auto opened = co_await open_connect_target(stream->authority, state_, socket_.get_executor());
  if (auto* answer = std::get_if<TextAnswer>(&opened)) {
    answer_text(*stream, *answer);
    co_return;
  }
  if (gone(*stream)) {
    // The client gave the stream up before its 200 could be sent.
    report_tunnel_error(
        state_.session_id,
        platform::Error("operation was canceled: upgrade expected but not completed"));
    co_return;
  }
  start_tunnel(*stream, std::move(std::get<tcp::socket>(opened)));
}

// The plain road over HTTP/2: decided and recorded as over HTTP/1.1, but an allowed
// request is not forwarded, since the forwarding client speaks HTTP/1 only.
asio::awaitable<void> H2Connection::answer_plain(std::shared_ptr<H2Stream> stream) {
  std::string target = stream->authority.empty()
                           ? stream->path
                           : stream->scheme + "://" + stream->authority + stream->path;
  std::optional<std::string_view> host;
  if (stream->host) host = *stream->host;
  auto decided = co_await decide_plain_request(target, host, state_);
  if (auto* refused = std::get_if<TextAnswer>(&decided)) {
    answer_text(*stream, *refused);
    co_return;
  }
  answer_text(*stream, {http::status::bad_request, "request has unsupported HTTP version"});
}

asio::awaitable<void> H2Connection::handle(std::shared_ptr<H2Connection>,
                                           std::shared_ptr<H2Stream> stream) {
  if (stream->method == "CONNECT") {
    co_await open_tunnel(std::move(stream));
  } else {
    co_await answer_plain(std::move(stream));
  }
}

asio::awaitable<void> H2Connection::write_loop(std::shared_ptr<H2Connection>) {
  std::string out;
  while (!ended_) {
    out.clear();
    if (!session_->take_output(out, kWriteSize)) break;
    if (out.empty()) {
      if (!session_->alive()) {
        error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        begin_close();
        co_return;
      }
      co_await wait_until_woken(output_ready_);
      continue;
    }
    error_code ec;
    writing_ = true;
    co_await asio::async_write(socket_, asio::buffer(out), with_ec(ec));
    writing_ = false;
    output_sent_.cancel();
    if (ec) break;
  }
  end();
}

asio::awaitable<void> H2Connection::run(std::string already_read) {
  auto started = H2Session::start(*this);
  if (!started) co_return;
  session_ = std::move(*started);
  asio::co_spawn(socket_.get_executor(), write_loop(shared_from_this()), asio::detached);

  std::array<uint8_t, kReadSize> buffer;
  std::span<const uint8_t> input(reinterpret_cast<const uint8_t*>(already_read.data()),
                                 already_read.size());
  while (!ended_) {
    if (!closing_) {
      if (!session_->receive(input)) begin_close();
      flush();
      while (!ended_ && !closing_ && writing_ && session_->queued_frames() > kMaxQueuedFrames) {
        co_await wait_until_woken(output_sent_);
      }
    }
    if (ended_) break;
    error_code ec;
    size_t n = co_await socket_.async_read_some(asio::buffer(buffer), with_ec(ec));
    if (ec) break;
    input = std::span(buffer.data(), n);
  }
  end();
}

// The session is over: the write loop sends what it still has, then the connection ends
// when the client closes its side, or after kLinger.
void H2Connection::begin_close() {
  if (closing_ || ended_) return;
  closing_ = true;
  flush();
  output_sent_.cancel();
  linger_.expires_after(kLinger);
  linger_.async_wait([self = shared_from_this()](error_code ec) {
    if (!ec) self->end();
  });
}

// The connection is over: its socket, its streams and their tunnels close; the session
// stays until the last task of the connection has let go of it.
void H2Connection::end() {
  if (ended_) return;
  ended_ = true;
  error_code ignored;
  socket_.close(ignored);
  output_ready_.cancel();
  output_sent_.cancel();
  linger_.cancel();
  for (auto& [id, stream] : streams_) {
    stream->closed = true;
    if (stream->tunnel) stream->tunnel->close();
  }
  streams_.clear();
}

}  // namespace

asio::awaitable<Opening> read_h2_preface(tcp::socket& socket, beast::flat_buffer& buffer) {
  for (;;) {
    std::string_view seen(static_cast<const char*>(buffer.data().data()), buffer.size());
    size_t compared = std::min(seen.size(), kH2ClientPreface.size());
    if (seen.substr(0, compared) != kH2ClientPreface.substr(0, compared)) co_return Opening::other;
    if (compared == kH2ClientPreface.size()) co_return Opening::h2_preface;
    error_code ec;
    size_t n = co_await socket.async_read_some(buffer.prepare(kReadSize), with_ec(ec));
    if (ec) co_return Opening::ended;
    buffer.commit(n);
  }
}

asio::awaitable<void> serve_h2_connection(tcp::socket socket, std::string already_read,
                                          ProxyState state) {
  auto connection = std::make_shared<H2Connection>(std::move(socket), std::move(state));
  co_await connection->run(std::move(already_read));
}

}  // namespace sandbox
