#include "packages/sandbox-helper/native/sandbox/network/http/h2_tunnel.hpp"

#include <algorithm>
#include <cstring>

namespace sandbox {
namespace {

constexpr size_t kReadChunk = 65536;

// Empties a buffer that has been drained. One that grew past a couple of reads gives its
// memory back, so a tunnel that goes quiet after a burst holds little.
void release(std::string& buffer) {
  if (buffer.capacity() > 2 * kReadChunk) {
    buffer = std::string();
  } else {
    buffer.clear();
  }
}

}  // namespace

H2Tunnel::H2Tunnel(tcp::socket target, Port port)
    : target_(std::move(target)),
      port_(std::move(port)),
      target_writable_(target_.get_executor()),
      client_took_(target_.get_executor()) {}

void H2Tunnel::start(std::span<const uint8_t> early, bool client_ended) {
  client_data(early);
  if (client_ended) H2Tunnel::client_ended();
  auto executor = target_.get_executor();
  // Each direction holds the tunnel from the moment it is spawned, not from when it first
  // runs: the stream may let go of the tunnel in between.
  asio::co_spawn(executor, to_target(shared_from_this()), asio::detached);
  asio::co_spawn(executor, to_client(shared_from_this()), asio::detached);
}

void H2Tunnel::client_data(std::span<const uint8_t> bytes) {
  if (closed_ || bytes.empty()) return;
  pending_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  target_writable_.cancel();
}

void H2Tunnel::client_ended() {
  client_ended_ = true;
  target_writable_.cancel();
}

BodyChunk H2Tunnel::read(std::span<uint8_t> into) {
  size_t available = buffered_for_client();
  if (available == 0) return target_ended_ ? BodyChunk{0, true, false} : BodyChunk{0, false, true};
  size_t n = std::min(available, into.size());
  std::memcpy(into.data(), to_client_.data() + to_client_head_, n);
  to_client_head_ += n;
  if (to_client_head_ == to_client_.size()) {
    release(to_client_);
    to_client_head_ = 0;
  } else if (to_client_head_ >= kSendCap / 2) {
    to_client_.erase(0, to_client_head_);
    to_client_head_ = 0;
  }
  client_took_.cancel();
  return BodyChunk{n, target_ended_ && n == available, false};
}

size_t H2Tunnel::close() {
  if (closed_) return 0;
  closed_ = true;
  error_code ignored;
  target_.close(ignored);
  target_writable_.cancel();
  client_took_.cancel();
  size_t owed = pending_.size() + writing_.size();
  pending_ = std::string();
  writing_ = std::string();
  to_client_ = std::string();
  return owed;
}

void H2Tunnel::fail(const error_code& ec) {
  if (closed_) return;
  port_.fail(asio_error(ec));
}

asio::awaitable<void> H2Tunnel::to_target(std::shared_ptr<H2Tunnel>) {
  for (;;) {
    while (!closed_ && pending_.empty() && !client_ended_)
      co_await wait_until_woken(target_writable_);
    if (closed_) co_return;
    if (pending_.empty()) {
      // The client's end of stream: the target sees end of stream too; a target that is
      // already gone counts as done.
      error_code ec;
      target_.shutdown(tcp::socket::shutdown_send, ec);
      if (ec && ec != asio::error::not_connected) fail(ec);
      co_return;
    }
    writing_.swap(pending_);
    error_code ec;
    co_await asio::async_write(target_, asio::buffer(writing_), with_ec(ec));
    if (closed_) co_return;
    if (ec) {
      fail(ec);
      co_return;
    }
    port_.consume(writing_.size());
    release(writing_);
  }
}

asio::awaitable<void> H2Tunnel::to_client(std::shared_ptr<H2Tunnel>) {
  std::unique_ptr<char[]> chunk;
  for (;;) {
    if (buffered_for_client() >= kSendCap) {
      chunk.reset();  // a stalled stream holds only its send buffer
      while (!closed_ && buffered_for_client() >= kSendCap) co_await wait_until_woken(client_took_);
    }
    if (closed_) co_return;
    if (!chunk) chunk = std::make_unique_for_overwrite<char[]>(kReadChunk);
    // Never past the send buffer's size.
    size_t room = std::min(kReadChunk, kSendCap - buffered_for_client());
    error_code ec;
    size_t n = co_await target_.async_read_some(asio::buffer(chunk.get(), room), with_ec(ec));
    if (closed_) co_return;
    if (ec == asio::error::eof) {
      target_ended_ = true;
      port_.resume();
      co_return;
    }
    if (ec) {
      fail(ec);
      co_return;
    }
    to_client_.append(chunk.get(), n);
    port_.resume();
  }
}

}  // namespace sandbox
