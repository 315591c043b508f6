#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>

#include "packages/sandbox-helper/native/sandbox/network/connection/asio.hpp"
#include "packages/sandbox-helper/native/sandbox/network/http/h2_session.hpp"

namespace sandbox {

// A CONNECT tunnel whose client side is one HTTP/2 stream: request DATA goes to the target
// connection, the target's bytes become the response body. Memory stays bounded whatever
// either side does:
// - client to target: the stream's window (1 MiB) comes back to the client only as bytes
//   have been written to the target, so a target that does not read stops the client.
// - target to client: at most kSendCap bytes wait for the client's window; past that the
//   target is not read until the client takes some.
// End of stream on one side ends the other side's sending (END_STREAM, or a TCP send
// shutdown); the other direction goes on. A failed read or write of the target resets the
// stream and reports the error; the connection and its other streams go on.
//
// Runs on the connection's strand; the connection calls close() when the stream is gone,
// and nothing of the port is called after that.
class H2Tunnel : public H2BodySource, public std::enable_shared_from_this<H2Tunnel> {
 public:
  // The per-stream send buffer: target bytes waiting for the client's window.
  static constexpr size_t kSendCap = 409600;

  // How the tunnel reaches its stream on the connection.
  struct Port {
    std::function<void(size_t)> consume;               // request bytes reached the target
    std::function<void()> resume;                      // response bytes (or their end) are waiting
    std::function<void(const platform::Error&)> fail;  // reset the stream, report
  };

  H2Tunnel(tcp::socket target, Port port);

  // Starts both directions, with the request bytes that came before the tunnel.
  void start(std::span<const uint8_t> early, bool client_ended);

  void client_data(std::span<const uint8_t> bytes);
  void client_ended();
  BodyChunk read(std::span<uint8_t> into) override;

  // Closes the target connection and stops both directions. Returns the request bytes
  // that never reached the target, whose window is still owed to the connection.
  size_t close();

 private:
  // `self` keeps the tunnel alive while the direction runs.
  asio::awaitable<void> to_target(std::shared_ptr<H2Tunnel> self);
  asio::awaitable<void> to_client(std::shared_ptr<H2Tunnel> self);
  void fail(const error_code& ec);
  size_t buffered_for_client() const { return to_client_.size() - to_client_head_; }

  tcp::socket target_;
  Port port_;
  bool closed_ = false;
  // Client to target: `pending_` collects DATA while `writing_` is on its way out.
  std::string pending_, writing_;
  bool client_ended_ = false;
  asio::steady_timer target_writable_;
  // Target to client: bytes from `to_client_head_` on wait for the client's window.
  std::string to_client_;
  size_t to_client_head_ = 0;
  bool target_ended_ = false;
  asio::steady_timer client_took_;
};

}  // namespace sandbox
